// Tile variety against fidelity: for each setting of the repeat distance, the use limit and the fill
// order, over the same source pictures, the mean number of distinct tiles per frame, the mean largest
// number of uses of one tile, and the mean SSIM (luminance, 4 x 4 samples per tile, blend 0). Each
// frame is made as the command line's mosaic command makes it (seed 1).
//
//   variety DATA_FOLDER LIBRARY TILES_ACROSS [--detail] [--peer DIR] [--write DIR] [--only NAMES] SOURCE...
//
// SOURCE pictures are cut to the mosaic's size beforehand (bench/fidelity.sh does). With --peer, the
// picture DIR/<source name>-metapixel.png, made by another program from the same tiles, is measured
// too: each of its cells is taken for the library tile nearest to it. With --write, every mosaic is
// written to DIR as <source name> <setting>.png, to be looked at side by side. With --only (names
// separated by commas), only those settings are made, beside the default.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ssim.h"
#include "cli/frame_options.h"
#include "libraries/picture_io.h"

namespace vorlind {

// This program makes photomosaics only: it links no text renderer, nor the font libraries.
cli::TextRenderer cli::makeTextRenderer(const std::string&) {
    throw std::runtime_error("variety makes no text mosaics");
}

namespace {

struct Setting {
    std::string name;
    int repeat = 0, maxUses = 0;
    FillOrder order = kDefaultFillOrder;
    AssignTuning assign = {};
    int usePenalty = kUsePenalty;
};

struct Figures {
    double distinct = 0, most = 0, ssim = 0;
    int frames = 0;
};

void count(const std::vector<int>& tiles, Figures& f) {
    std::map<int, int> uses;
    for (int t : tiles) ++uses[t];
    int most = 0;
    for (auto [t, n] : uses) most = std::max(most, n);
    f.distinct += static_cast<double>(uses.size());
    f.most += most;
}

// The library tile nearest (summed absolute difference) to each cell of a mosaic of the sheet's tile
// size.
std::vector<int> nearestTiles(const MosaicState& s, const Picture& mosaic) {
    const int tw = s.tileWidth, th = s.tileHeight;
    std::vector<int> tiles;
    for (int y = 0; y + th <= mosaic.height(); y += th)
        for (int x = 0; x + tw <= mosaic.width(); x += tw) {
            long best = -1;
            int bestTile = 0;
            for (int t = 1; t <= s.tileCount; ++t) {
                const Rect c = tileCell(t, s.sheetSize, tw, th);
                long sum = 0;
                for (int j = 0; j < th && (best < 0 || sum < best); ++j) {
                    const std::uint8_t* a = mosaic.row(y + j) + 3 * x;
                    const std::uint8_t* b = s.tileSheet.row(c.y + j) + 3 * c.x;
                    for (int i = 0; i < 3 * tw; ++i) sum += std::abs(a[i] - b[i]);
                }
                if (best < 0 || sum < best) best = sum, bestTile = t;
            }
            tiles.push_back(bestTile);
        }
    return tiles;
}

int run(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: variety DATA_FOLDER LIBRARY TILES_ACROSS [--detail] [--peer DIR] [--write DIR] "
                     "[--only NAMES] SOURCE...\n");
        return 2;
    }
    cli::FrameOptions base;
    base.dataFolder = argv[1];
    base.library = argv[2];
    base.tiles = std::stoi(argv[3]);
    base.seed = 1;
    base.params.mosaic.blend = 0;
    std::string peer, write, only;
    std::vector<std::string> sources;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--detail")
            base.params.mosaic.detail = true;
        else if (a == "--peer" && i + 1 < argc)
            peer = argv[++i];
        else if (a == "--write" && i + 1 < argc)
            write = argv[++i];
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else
            sources.push_back(a);
    }
    std::vector<Setting> settings = {
        {"default"},
        {"d=1", 1},
        {"d=2", 2},
        {"d=4", 4},
        {"d=6", 6},
        {"d=8", 8},
        {"d=10", 10},
        {"k=1", 0, 1},
        {"k=2", 0, 2},
        {"k=3", 0, 3},
        {"k=4", 0, 4},
        {"k=8", 0, 8},
        {"d=2 k=2", 2, 2},
        {"k=30", 0, 30},
        {"k=4 scattered", 0, 4, FillOrder::Scattered},
        {"k=30 scattered", 0, 30, FillOrder::Scattered},
        {"d=1 rows", 1, 0, FillOrder::Rows},
        {"d=2 rows", 2, 0, FillOrder::Rows},
        {"d=1 clearest", 1, 0, FillOrder::Clearest},
        {"d=2 clearest", 2, 0, FillOrder::Clearest},
        {"k=2 rows", 0, 2, FillOrder::Rows},
        {"k=2 clearest", 0, 2, FillOrder::Clearest},
        {"d=1 best first", 1, 0, FillOrder::BestFirst},
        {"d=2 best first", 2, 0, FillOrder::BestFirst},
        {"d=4 best first", 4, 0, FillOrder::BestFirst},
        {"k=2 best first", 0, 2, FillOrder::BestFirst},
        {"k=4 best first", 0, 4, FillOrder::BestFirst},
        {"k=8 best first", 0, 8, FillOrder::BestFirst},
        {"k=1 assigned", 0, 1, FillOrder::Assigned},
        {"k=2 assigned", 0, 2, FillOrder::Assigned},
        {"k=3 assigned", 0, 3, FillOrder::Assigned},
        {"k=4 assigned", 0, 4, FillOrder::Assigned},
        {"d=1 k=2 assigned", 1, 2, FillOrder::Assigned},
        {"d=2 k=2 assigned", 2, 2, FillOrder::Assigned},
        {"d=2 k=4 assigned", 2, 4, FillOrder::Assigned},
        {"k=6 assigned", 0, 6, FillOrder::Assigned},
        {"k=8 assigned", 0, 8, FillOrder::Assigned},
        {"k=100 assigned", 0, 100, FillOrder::Assigned},
        {"k=20 assigned", 0, 20, FillOrder::Assigned},
        {"d=1 k=6 assigned", 1, 6, FillOrder::Assigned},
    };
    // The assigned order's tuning, to be named with --only: "k=K cC pP" for C candidates a cell and a
    // penalty P for each use a tile has, "... sS" with the penalty growing for S uses only, "... lL"
    // leaving a cell out at L.
    std::vector<Setting> tuning;
    for (const int k : {8, 12, 16, 20, 100})
        for (const int c : {16, 32, 64, 128, 256, 512})
            for (const int pen : {10, 14, 18, 22, 30, 40, 60, 80, 120, 160, 240, 320, 480})
                for (const int steps : {0, 1, 2})
                    for (const int leave : {4096, 256}) {
                        std::string name =
                            "k=" + std::to_string(k) + " c" + std::to_string(c) + " p" + std::to_string(pen);
                        if (steps > 0) name += " s" + std::to_string(steps);
                        if (leave != 4096) name += " l" + std::to_string(leave);
                        tuning.push_back({name, 0, k, FillOrder::Assigned, {c, pen, steps, leave}});
                    }
    // The penalised order's tuning: "k=K pP greedy" (K 0: no use limit) and "d=D k=K pP greedy".
    for (const int d : {0, 1})
        for (const int k : {0, 2, 4, 8, 12, 20, 30, 50, 100})
            for (const int pen : {20, 40, 44, 48, 52, 60, 80, 120, 160, 240, 320}) {
                std::string name = "k=" + std::to_string(k) + " p" + std::to_string(pen) + " greedy";
                if (d > 0) name = "d=" + std::to_string(d) + " " + name;
                Setting st{name, d, k, FillOrder::Penalised};
                st.usePenalty = pen;
                tuning.push_back(st);
            }
    // --only NAME,NAME,...: those settings alone, the default first (the differences are against it).
    if (!only.empty()) {
        std::vector<Setting> kept = {settings[0]};
        const std::string list = "," + only + ",";
        settings.insert(settings.end(), tuning.begin(), tuning.end());
        for (std::size_t i = 1; i < settings.size(); ++i)
            if (list.find("," + settings[i].name + ",") != std::string::npos) kept.push_back(settings[i]);
        settings = kept;
    }
    std::vector<Figures> figures(settings.size());
    Figures peerFigures;
    for (const std::string& source : sources) {
        const Picture input = readPictureFile(source);
        for (std::size_t i = 0; i < settings.size(); ++i) {
            cli::FrameOptions o = base;
            o.params.mosaic.repeatDistance = settings[i].repeat;
            o.params.mosaic.maxUses = settings[i].maxUses;
            o.params.mosaic.fillOrder = settings[i].order;
            o.params.mosaic.assign = settings[i].assign;
            o.params.mosaic.usePenalty = settings[i].usePenalty;
            cli::FrameEngine engine(o);
            engine.start(input);
            engine.frame(input);
            const MosaicGeometry& g = engine.geometry();
            count(engine.state().cellTiles, figures[i]);
            figures[i].ssim += tileSsim(input, engine.output(), g.tilesX, g.tilesY);
            ++figures[i].frames;
            if (!write.empty())
                writePictureFile(write + "/" + std::filesystem::path(source).stem().string() + " " +
                                     settings[i].name + ".png",
                                 engine.output());
        }
        if (!peer.empty()) {
            const std::string name = std::filesystem::path(source).stem().string();
            const std::string file = peer + "/" + name + "-metapixel.png";
            if (!std::filesystem::exists(file)) continue;
            cli::FrameEngine engine(base);
            engine.start(input);
            const Picture other = readPictureFile(file);
            const MosaicGeometry& g = engine.geometry();
            count(nearestTiles(engine.state(), other), peerFigures);
            peerFigures.ssim += tileSsim(input, other, g.tilesX, g.tilesY);
            ++peerFigures.frames;
        }
    }
    std::printf("%-16s %10s %10s %8s %10s\n", "setting", "distinct", "most uses", "SSIM", "SSIM diff");
    const double ssim0 = figures[0].frames ? figures[0].ssim / figures[0].frames : 0;
    auto line = [&](const std::string& name, const Figures& f) {
        if (f.frames == 0) return;
        const double ssim = f.ssim / f.frames;
        std::printf("%-16s %10.1f %10.1f %8.4f %+10.4f\n", name.c_str(), f.distinct / f.frames,
                    f.most / f.frames, ssim, ssim - ssim0);
    };
    for (std::size_t i = 0; i < settings.size(); ++i) line(settings[i].name, figures[i]);
    line("peer", peerFigures);
    return 0;
}

}  // namespace
}  // namespace vorlind

int main(int argc, char** argv) {
    try {
        return vorlind::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}
