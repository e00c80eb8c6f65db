// The export receptor: the choice of pixel kind, depth and row order, the calling order
// the host must keep (ChooseFormat, BeginImage, rows, EndImage), the images BeginImage
// refuses, row sequencing in both orders, and streams that take fewer bytes than asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/export_harness.h"

namespace {

using exporttest::ExportHarness;
using exporttest::Hex;
using exporttest::ToHex;
using refhost::ExportImage;
using refhost::ExportSource;
using refhost::MemoryStream;
using refhost::StreamOp;

constexpr int32_t kRGB = kPixelKind_RGB;
constexpr int32_t kRGBA = kPixelKind_RGBA;
constexpr int32_t kIdx = kPixelKind_Indexed;
constexpr int32_t kTD = kRowOrder_TopDown;
constexpr int32_t kBU = kRowOrder_BottomUp;

class ReceptorTest : public ::testing::Test {
protected:
    ReceptorTest() { stream.RecordCalls(true); }
    void TearDown() override {
        const std::vector<std::string> problems = h.Finish();
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    }

    // Runs an export of `image` whose PushImage is `script`.
    VosResult Run(ExportImage image, std::function<VosResult(IVosReceptorPixels*)> script) {
        // The script takes the place of the source's PushImage, so it must be set before ExportTo
        // runs. Its return value is what the source reports to the codec, which is why a script
        // can see refusals inside and still return kVosResult_Ok.
        h.source.SetScript(
            [script](ExportSource&, IVosReceptorPixels* r, const VosGUID*) { return script(r); });
        return h.ExportTo(stream, std::move(image));
    }

    // Offers the image's own kind and both orders, top-down first.
    static VosResult Choose(IVosReceptorPixels* r, int32_t kind, int32_t order = kTD) {
        int32_t kinds[] = {kind};
        // Puts the wanted order first and the other second. Without compression the codec takes
        // the first, so `order` decides; with kBU the list is {kBU, kTD}. The arrays are local, so
        // what the codec writes into them is dropped.
        int32_t orders[] = {order, order == kTD ? kBU : kTD};
        int32_t size[] = {1, 1};
        return r->ChooseFormat(1, kinds, 1, size, 0, 2, orders);
    }
    // Announces the source's current image, so an image must have been set first, by ExportTo or
    // by SetImage.
    VosResult Begin(IVosReceptorPixels* r) {
        PixelFormat f = h.source.MakeFormat(h.source.Image().pixelKind);
        return r->BeginImage(&f);
    }
    VosResult Put(IVosReceptorPixels* r, int32_t row) {
        std::vector<uint8_t> pixels;
        // This -1 comes from the helper when the source has no such row; the codec was not called.
        if (!h.source.RowAs(row, h.source.Image().pixelKind, &pixels)) return -1;
        return r->PutRow(row, pixels.data(), static_cast<int32_t>(pixels.size()));
    }
    CVosDaxTargaCodec& Codec() { return h.Codec(); }

    // Channel values 1 to 27, so host row r holds 9r + 1 to 9r + 9 and a misplaced row or channel
    // can be told from its bytes. Exported at 24 bits it takes 18 + 27 = 45 bytes.
    static ExportImage Rgb3x3() {
        std::vector<uint8_t> px;
        for (uint8_t i = 0; i < 27; ++i) px.push_back(static_cast<uint8_t>(i + 1));
        return ExportImage::Rgb(3, 3, px);
    }

    ExportHarness h;
    MemoryStream stream;
    // Counted when the fixture is built. Members are initialised in the order they are declared,
    // so this has to stay below h.
    const int baseBlocks = h.host.allocator.LiveBlocks();  // the writer object
};

// --- ChooseFormat ----------------------------------------------------------------------

struct ChooseCase {
    const char* name;
    uint8_t automatic;
    int32_t depth;
    int32_t compression;
    std::vector<int32_t> kinds;
    std::vector<int32_t> orders;
    VosResult result;
    // For an empty list this is -1, the guard value the test appends, which then sits at index 0.
    int32_t firstKind;   // kinds[0] afterwards
    int32_t firstOrder;  // orders[0] afterwards
    int32_t depthAfter;
    uint8_t automaticAfter;
};

const ChooseCase kChooseCases[] = {
    // Automatic depth: the first recognised kind fixes the depth.
    {"auto_rgb_first", 1, 24, 0, {kRGB, kRGBA}, {kTD}, 0, kRGB, kTD, 24, 0},
    {"auto_skips_unknown", 1, 24, 0, {7, kRGBA, kIdx}, {kTD}, 0, kRGBA, kTD, 32, 0},
    {"auto_indexed", 1, 16, 0, {kIdx, kRGB}, {kBU}, 0, kIdx, kBU, 8, 0},
    {"auto_nothing_usable", 1, 16, 0, {7, -1}, {kTD}, kVosErr_BadParam, 7, kTD, 16, 1},
    {"auto_empty_kinds", 1, 24, 0, {}, {kTD}, kVosErr_BadParam, -1, kTD, 24, 1},
    // Fixed depth: the depth's preferred kind wherever it stands, else RGB.
    {"fixed8_prefers_indexed", 0, 8, 0, {kRGB, kIdx}, {kTD}, 0, kIdx, kTD, 8, 0},
    {"fixed8_dithers_rgb", 0, 8, 0, {kRGBA, kRGB}, {kTD}, 0, kRGB, kTD, 8, 0},
    {"fixed32_prefers_rgba", 0, 32, 0, {kRGB, kRGBA}, {kTD}, 0, kRGBA, kTD, 32, 0},
    {"fixed32_rgb", 0, 32, 0, {kIdx, kRGB}, {kTD}, 0, kRGB, kTD, 32, 0},
    {"fixed16_rgb", 0, 16, 0, {kIdx, kRGB}, {kTD}, 0, kRGB, kTD, 16, 0},
    {"fixed24_no_rgb", 0, 24, 0, {kRGBA, kIdx}, {kTD}, kVosErr_BadParam, kRGBA, kTD, 24, 0},
    // Row order: any first order without compression; bottom-up with it.
    {"raw_takes_first_order", 0, 24, 0, {kRGB}, {kTD, kBU}, 0, kRGB, kTD, 24, 0},
    {"raw_takes_unknown_order", 0, 24, 0, {kRGB}, {5}, 0, kRGB, 5, 24, 0},
    {"rle_moves_bottom_up_first", 0, 24, 1, {kRGB}, {kTD, kBU}, 0, kRGB, kBU, 24, 0},
    // Run-length rows without bottom-up among the orders: refused, but the kind is already
    // written back and an automatic depth fixed; the orders stay as they were.
    {"rle_without_bottom_up", 0, 24, 1, {kRGBA, kRGB}, {kTD}, kVosErr_BadParam, kRGB, kTD, 24, 0},
    {"rle_without_bottom_up_auto", 1, 16, 1, {kIdx}, {kTD}, kVosErr_BadParam, kIdx, kTD, 8, 0},
    {"rle_auto_rgba", 1, 24, 1, {7, kRGBA, kRGB}, {kTD, 3}, kVosErr_BadParam, kRGBA, kTD, 32, 0},
    // No order to write the choice into: refused before anything is chosen.
    {"empty_orders", 1, 24, 0, {kIdx}, {}, kVosErr_BadParam, kIdx, -1, 24, 1},
    {"empty_orders_rle", 0, 8, 1, {kRGB, kIdx}, {}, kVosErr_BadParam, kRGB, -1, 8, 0},
};

class ChooseFormatTest : public ReceptorTest, public ::testing::WithParamInterface<ChooseCase> {};

TEST_P(ChooseFormatTest, ChoosesKindDepthAndOrder) {
    const ChooseCase& c = GetParam();
    // Sets the fields directly, so each row states the full starting point and does not depend on
    // how SetOptions treats a depth.
    Codec().depthAutomatic = c.automatic;
    Codec().bitsPerPixel = c.depth;
    Codec().compression = c.compression;
    // A value no table row offers, so a refused call that still stored an order would show.
    Codec().rowOrder = -7;
    std::vector<int32_t> kinds = c.kinds;
    std::vector<int32_t> orders = c.orders;
    kinds.push_back(-1);  // beyond the count: must not be read or written
    orders.push_back(-1);
    int32_t size[] = {2, 3};

    auto receptor = h.Receptor();
    const VosResult r =
        receptor->ChooseFormat(static_cast<int32_t>(c.kinds.size()), kinds.data(), 1, size, 0,
                               static_cast<int32_t>(c.orders.size()), orders.data());
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(kinds[0], c.firstKind);
    EXPECT_EQ(orders[0], c.firstOrder);
    EXPECT_EQ(kinds.back(), -1);
    EXPECT_EQ(orders.back(), -1);
    EXPECT_EQ(Codec().bitsPerPixel, c.depthAfter);
    EXPECT_EQ(Codec().depthAutomatic, c.automaticAfter);
    // A successful call stores the order it reported, even the unknown value 5 that a raw export
    // accepts. A refused one leaves the -7 and the idle stage in place.
    EXPECT_EQ(Codec().rowOrder, r == 0 ? c.firstOrder : -7);
    EXPECT_EQ(Codec().exportStage, r == 0 ? kExportStage_FormatChosen : kExportStage_Idle);
}

INSTANTIATE_TEST_SUITE_P(Receptor,
                         ChooseFormatTest,
                         ::testing::ValuesIn(kChooseCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReceptorTest, ChooseFormatRefusesNullLists) {
    auto receptor = h.Receptor();
    int32_t kinds[] = {kRGB};
    int32_t orders[] = {kTD};
    EXPECT_EQ(receptor->ChooseFormat(1, nullptr, 1, nullptr, 0, 1, orders), kVosErr_BadParam);
    EXPECT_EQ(receptor->ChooseFormat(1, kinds, 1, nullptr, 0, 1, nullptr), kVosErr_BadParam);
    // The two refused calls named a usable kind, yet the depth is still automatic, so the lists
    // are checked before the depth is settled.
    EXPECT_EQ(Codec().depthAutomatic, 1);
    // The size list may be null, unlike the kinds and the orders.
    EXPECT_EQ(receptor->ChooseFormat(1, kinds, 1, nullptr, 0, 1, orders), kVosResult_Ok);
}

TEST_F(ReceptorTest, SlotsThreeFourAndEndImageDoNothing) {
    auto receptor = h.Receptor();
    EXPECT_EQ(receptor->Reserved3(5), kVosResult_Ok);
    EXPECT_EQ(receptor->Reserved4(-1), kVosResult_Ok);
    // EndImage with no image begun is no error, in contrast to an image begun and left incomplete.
    EXPECT_EQ(receptor->EndImage(), kVosResult_Ok);
}

// --- calling order -----------------------------------------------------------------------

TEST_F(ReceptorTest, BeginImageAndPutRowBeforeChooseFormatAreRefused) {
    const VosResult r = Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Begin(rec), kVosErr_BadParam);
        EXPECT_EQ(Put(rec, 0), kVosErr_BadParam);
        // Row 2 would be the first in bottom-up order and row 0 in top-down order, so neither end
        // of the image gets through.
        EXPECT_EQ(Put(rec, 2), kVosErr_BadParam);
        return kVosResult_Ok;
    });
    // The refusals stay with the calls that got them. The export reports what the script returned.
    EXPECT_EQ(r, kVosResult_Ok);
    EXPECT_EQ(stream.Calls(StreamOp::Write), 0);
    EXPECT_EQ(stream.Calls(StreamOp::SetPosition), 0);
}

TEST_F(ReceptorTest, PutRowBeforeBeginImageIsRefused) {
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 0), kVosErr_BadParam);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 0), kVosResult_Ok);  // the refused call left the sequence alone
        return kVosResult_Ok;
    });
}

// A ChooseFormat that fails changes nothing, so the image under way stays open for rows.
TEST_F(ReceptorTest, AFailedChooseFormatLeavesTheImageUnderWay) {
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB, kTD), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 0), kVosResult_Ok);
        // The first ChooseFormat has already turned the automatic depth into a fixed 24, and 9 is
        // not RGB, so nothing usable is offered. The image begun above keeps its format and its
        // place in the sequence.
        EXPECT_EQ(Choose(rec, 9), kVosErr_BadParam);
        EXPECT_EQ(Put(rec, 1), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 2), kVosResult_Ok);
        return rec->EndImage();
    });
    EXPECT_EQ(stream.Bytes().size(), 18u + 27u);
}

TEST_F(ReceptorTest, ANewChooseFormatNeedsANewBeginImage) {
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        // A successful choice goes back to the stage before BeginImage, even with the same format,
        // so the row below is refused until an image is begun again.
        EXPECT_EQ(Choose(rec, kRGB), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 0), kVosErr_BadParam);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 0), kVosResult_Ok);
        return kVosResult_Ok;
    });
}

TEST_F(ReceptorTest, ANewBeginImageRestartsWithAHeaderAtStreamStart) {
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB, kBU), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 2), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 1), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        // Row 0 would have been next in the first sequence. After the second BeginImage, row 2 is
        // expected again.
        EXPECT_EQ(Put(rec, 0), kVosErr_BadParam);  // the sequence starts again
        EXPECT_EQ(Put(rec, 2), kVosResult_Ok);
        return kVosResult_Ok;
    });
    std::vector<int32_t> headerStarts;
    for (const auto& call : stream.Log()) {
        // Row seeks go to 18 or beyond, so a seek to 0 marks a header. Two of them mean that both
        // BeginImage calls wrote one.
        if (call.op == StreamOp::SetPosition && call.argument == 0) {
            headerStarts.push_back(call.positionBefore);
        }
    }
    EXPECT_EQ(headerStarts.size(), 2u);
}

TEST_F(ReceptorTest, TheReceptorRefusesWorkOutsideAnExport) {
    // Without a running export there is no stream to write into.
    auto receptor = h.Receptor();
    // Negotiating needs no stream, so it works outside an export; BeginImage is the first step
    // that needs one.
    EXPECT_EQ(Choose(receptor.Get(), kRGB), kVosResult_Ok);
    h.source.SetImage(Rgb3x3());
    PixelFormat f = h.source.MakeFormat(kRGB);
    EXPECT_EQ(receptor->BeginImage(&f), kVosErr_BadParam);
    EXPECT_EQ(receptor->BeginImage(nullptr), kVosErr_BadParam);

    // And an export leaves nothing open for calls made after it.
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        return kVosResult_Ok;
    });
    const int writes = stream.Calls(StreamOp::Write);
    // The script left an image open. Had the export not closed it on return, this row would be the
    // expected one and would reach the stream.
    EXPECT_EQ(Put(receptor.Get(), 0), kVosErr_BadParam);
    EXPECT_EQ(stream.Calls(StreamOp::Write), writes);

    // The finished export's stream, on which the codec holds no reference, must not be
    // reached by a fresh negotiation after the export.
    const size_t calls = stream.Log().size();
    // The choice succeeds as it did before the export, so only the missing stream can make
    // BeginImage refuse.
    EXPECT_EQ(Choose(receptor.Get(), kRGB), kVosResult_Ok);
    EXPECT_EQ(receptor->BeginImage(&f), kVosErr_BadParam);
    // Compares the full call log, so a stray seek would count as well as a write.
    EXPECT_EQ(stream.Log().size(), calls);
}

// --- images BeginImage refuses -------------------------------------------------------------

struct RefusedImageCase {
    const char* name;
    int32_t chosenKind;
    int32_t announcedKind;
    int32_t width;
    int32_t height;
    int32_t colorCount;
};

// The rows stand just outside the limits: sides run from 1 to 32767 and colour counts from 0 to
// 256. A known kind is refused too when it is not the one agreed on.
const RefusedImageCase kRefusedImages[] = {
    {"kind_3", kRGB, 3, 2, 2, 0},
    {"kind_negative", kRGB, -1, 2, 2, 0},
    {"kind_not_the_chosen_one", kRGB, kRGBA, 2, 2, 0},
    {"indexed_for_rgb", kRGB, kIdx, 2, 2, 2},
    {"rgb_for_indexed", kIdx, kRGB, 2, 2, 0},
    {"width_0", kRGB, kRGB, 0, 2, 0},
    {"width_negative", kRGB, kRGB, -3, 2, 0},
    {"width_32768", kRGB, kRGB, 32768, 1, 0},
    {"height_0", kRGB, kRGB, 2, 0, 0},
    {"height_32768", kRGB, kRGB, 1, 32768, 0},
    {"colors_negative", kIdx, kIdx, 2, 2, -1},
    {"colors_257", kIdx, kIdx, 2, 2, 257},
};

class RefusedImageTest : public ReceptorTest,
                         public ::testing::WithParamInterface<RefusedImageCase> {};

TEST_P(RefusedImageTest, WritesNothingAndChangesNothing) {
    const RefusedImageCase& c = GetParam();
    // Fixes a depth that makes ChooseFormat accept the chosen kind, so the refusal can only come
    // from BeginImage.
    ASSERT_EQ(h.SetOptions(c.chosenKind == kIdx ? 8 : 24, 0), kVosResult_Ok);
    // Markers that no image in the table could produce. BeginImage must check everything before it
    // stores anything, and a partial update would overwrite them.
    Codec().expectedRow = 1234;
    Codec().rowCount = 4321;
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, c.chosenKind), kVosResult_Ok);
        PixelFormat f = h.source.MakeFormat(c.announcedKind);
        f.width = c.width;
        f.height = c.height;
        f.colorCount = c.colorCount;
        EXPECT_EQ(rec->BeginImage(&f), kVosErr_BadParam);
        EXPECT_EQ(Put(rec, 0), kVosErr_BadParam);
        return kVosResult_Ok;
    });
    // An empty log means there was not even the seek that precedes the header.
    EXPECT_TRUE(stream.Log().empty()) << stream.Describe();
    EXPECT_EQ(Codec().expectedRow, 1234);
    EXPECT_EQ(Codec().rowCount, 4321);
    EXPECT_EQ(Codec().exportStage, kExportStage_Idle);
}

INSTANTIATE_TEST_SUITE_P(Receptor,
                         RefusedImageTest,
                         ::testing::ValuesIn(kRefusedImages),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReceptorTest, TheLargestSidesAndColourCountsAreTaken) {
    ASSERT_EQ(h.SetOptions(8, 0), kVosResult_Ok);
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kIdx), kVosResult_Ok);
        PixelFormat f = h.source.MakeFormat(kIdx);
        f.width = 32767;
        f.height = 1;
        f.colorCount = 256;
        EXPECT_EQ(rec->BeginImage(&f), kVosResult_Ok);
        return kVosResult_Ok;
    });
    // Header plus 256 map entries of 4 bytes. It also guards the iterators below. The colour count
    // 256 is 0x0100, stored "00 01" at byte 5, and the width 32767 is 0x7fff, stored "ff 7f" at
    // byte 12.
    ASSERT_GE(stream.Bytes().size(), 18u + 1024u);
    EXPECT_EQ(ToHex({stream.Bytes().begin() + 5, stream.Bytes().begin() + 7}), "00 01");
    EXPECT_EQ(ToHex({stream.Bytes().begin() + 12, stream.Bytes().begin() + 14}), "ff 7f");
}

// --- row sequencing --------------------------------------------------------------------------

TEST_F(ReceptorTest, BottomUpRowsMustComeInSequence) {
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB, kBU), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        const int writes = stream.Calls(StreamOp::Write);
        // A three-row image sent bottom-up starts at row 2, so both of the others are out of turn.
        // A refusal does not advance the sequence, which is why row 2 is still taken afterwards.
        EXPECT_EQ(Put(rec, 1), kVosErr_BadParam);
        EXPECT_EQ(Put(rec, 0), kVosErr_BadParam);
        EXPECT_EQ(stream.Calls(StreamOp::Write), writes);  // refused rows write nothing
        EXPECT_EQ(Put(rec, 2), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 2), kVosErr_BadParam);
        EXPECT_EQ(Put(rec, 1), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 0), kVosResult_Ok);
        // Each row steps the expected number down by one, so it ends below the image.
        EXPECT_EQ(Codec().expectedRow, -1);
        std::vector<uint8_t> row(9, 0);
        // Row -1 equals the expected number at this point. Comparing with expectedRow alone would
        // let it in, so the row must also be checked against the image's range.
        EXPECT_EQ(rec->PutRow(-1, row.data(), 9), kVosErr_BadParam);  // after the last row
        EXPECT_EQ(rec->EndImage(), kVosResult_Ok);
        return kVosResult_Ok;
    });
    EXPECT_EQ(stream.Bytes().size(), 18u + 27u);
}

TEST_F(ReceptorTest, TopDownRowsMustComeInSequence) {
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB, kTD), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 2), kVosErr_BadParam);
        EXPECT_EQ(Put(rec, 1), kVosErr_BadParam);
        EXPECT_EQ(Put(rec, 0), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 0), kVosErr_BadParam);
        EXPECT_EQ(Put(rec, 1), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 2), kVosResult_Ok);
        std::vector<uint8_t> row(9, 0);
        // The top-down counterpart: after row 2 the expected number is 3, which equals the height.
        EXPECT_EQ(rec->PutRow(3, row.data(), 9), kVosErr_BadParam);  // expected, but past the end
        EXPECT_EQ(Codec().expectedRow, 3);
        return kVosResult_Ok;
    });
}

TEST_F(ReceptorTest, PutRowWithoutPixelsIsRefused) {
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB, kTD), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        // A null row is refused without using up its number, so the same row is accepted next.
        EXPECT_EQ(rec->PutRow(0, nullptr, 9), kVosErr_BadParam);
        EXPECT_EQ(Put(rec, 0), kVosResult_Ok);
        return kVosResult_Ok;
    });
}

TEST_F(ReceptorTest, RunLengthRowsInTheWrongOrderFailAndMoveOn) {
    // Compression switched on after a top-down order was agreed: every row is refused by
    // the writer (not in file order), but the sequence still moves on.
    ASSERT_EQ(h.SetOptions(24, 0), kVosResult_Ok);
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB, kTD), kVosResult_Ok);
        // ChooseFormat agreed to top-down because compression was off. The rows are then written
        // under the option as it stands now, which needs them bottom first.
        EXPECT_EQ(h.SetOptions(24, 1), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 0), kVosErr_BadParam);
        // Unlike a row refused for its number or its bytes, a row that fails in the writer is used
        // up, so row 1 is expected next.
        EXPECT_EQ(Codec().expectedRow, 1);
        return kVosResult_Ok;
    });
    EXPECT_EQ(stream.Bytes().size(), 18u);
    // The failed row leaves no working memory allocated; the writer object is what remains.
    EXPECT_EQ(h.host.allocator.LiveBlocks(), baseBlocks);
}

// An image ended with rows missing is a failure: its header claims rows the file lacks.
// EndImage still writes nothing.
TEST_F(ReceptorTest, EndImageWithRowsMissingFails) {
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB, kBU), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 2), kVosResult_Ok);
        const size_t calls = stream.Log().size();
        EXPECT_EQ(rec->EndImage(), kVosErr_BadParam);
        EXPECT_EQ(stream.Log().size(), calls);
        // The script hides EndImage's failure from the export, since the check above has already
        // seen it.
        return kVosResult_Ok;
    });
    EXPECT_EQ(stream.Bytes().size(), 18u + 9u);
}

// The byte count a host gives with a row, against width x the agreed kind's pixel size:
// a shorter, negative or zero count, or a null row, is refused before a byte is read (the
// row handed over is exactly as long as its count says, so a read past it shows under
// AddressSanitizer) and the same row can then come again; a longer count is a padded row.
struct RowBytesCase {
    const char* name;
    int32_t kind;
    int32_t extra;  // bytes beyond width x pixel size
    bool nullRow;
    VosResult result;
};
// At width 3 a full row is 9 bytes for RGB, 12 for RGBA and 3 for indexed, and extra is added to
// that. So rgb_nothing announces 0 bytes and rgb_negative announces -1.
const RowBytesCase kRowBytesCases[] = {
    {"rgb_exact", kPixelKind_RGB, 0, false, kVosResult_Ok},
    {"rgb_padded", kPixelKind_RGB, 5, false, kVosResult_Ok},
    {"rgb_one_short", kPixelKind_RGB, -1, false, kVosErr_BadParam},
    {"rgb_one_pixel_short", kPixelKind_RGB, -3, false, kVosErr_BadParam},
    {"rgba_one_short", kPixelKind_RGBA, -1, false, kVosErr_BadParam},
    {"rgba_padded", kPixelKind_RGBA, 4, false, kVosResult_Ok},
    {"indexed_one_short", kPixelKind_Indexed, -1, false, kVosErr_BadParam},
    {"indexed_exact", kPixelKind_Indexed, 0, false, kVosResult_Ok},
    {"rgb_nothing", kPixelKind_RGB, -9, false, kVosErr_BadParam},
    {"rgb_negative", kPixelKind_RGB, -10, false, kVosErr_BadParam},
    {"rgb_null_row", kPixelKind_RGB, 0, true, kVosErr_BadParam},
};
class RowBytesTest : public ReceptorTest, public ::testing::WithParamInterface<RowBytesCase> {};
TEST_P(RowBytesTest, RowsShorterThanTheImageAreRefused) {
    const RowBytesCase& c = GetParam();
    ExportImage image = Rgb3x3();
    if (c.kind == kPixelKind_RGBA) image = ExportImage::Rgba(3, 3, std::vector<uint8_t>(36, 7));
    if (c.kind == kPixelKind_Indexed) {
        image = ExportImage::Indexed(3, 3, std::vector<uint8_t>(9, 1), {0, 0, 0, 9, 9, 9});
    }
    // Fixes the depth whose preferred kind is the case's own, so ChooseFormat agrees on that kind.
    h.SetOptions(c.kind == kPixelKind_RGBA ? 32 : c.kind == kPixelKind_Indexed ? 8 : 24, 0);
    size_t writesBefore = 0;
    Run(image, [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, c.kind, kTD), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        writesBefore = static_cast<size_t>(stream.Calls(StreamOp::Write));
        std::vector<uint8_t> row;
        EXPECT_TRUE(h.source.RowAs(0, c.kind, &row));
        const int32_t bytes = static_cast<int32_t>(row.size()) + c.extra;
        // A block of exactly `bytes` (at least one, for a valid pointer) holding the row.
        const size_t blockBytes = bytes > 0 ? static_cast<size_t>(bytes) : size_t{1};
        std::unique_ptr<uint8_t[]> handed(new uint8_t[blockBytes]());
        // Copies no more than both sides hold. A short block gets a cut row; a padded one gets the
        // whole row, and its tail stays at the zeros it was created with.
        std::memcpy(handed.get(), row.data(), std::min(row.size(), blockBytes));
        EXPECT_EQ(rec->PutRow(0, c.nullRow ? nullptr : handed.get(), bytes), c.result);
        if (c.result != kVosResult_Ok) {
            // A refused row must cost no write. The retry that follows passes the full row and its
            // exact size.
            EXPECT_EQ(static_cast<size_t>(stream.Calls(StreamOp::Write)), writesBefore);
            EXPECT_EQ(Put(rec, 0), kVosResult_Ok);  // the row comes again, whole
        }
        return kVosResult_Ok;
    });
    // One row is written in each case: at once if it was accepted, or by the retry if it was
    // refused.
    EXPECT_EQ(static_cast<size_t>(stream.Calls(StreamOp::Write)), writesBefore + 1);
}
INSTANTIATE_TEST_SUITE_P(Receptor,
                         RowBytesTest,
                         ::testing::ValuesIn(kRowBytesCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A row that arrived but could not be written counts as missing too.
TEST_F(ReceptorTest, EndImageAfterAFailedRowFails) {
    stream.FailCall(StreamOp::Write, 8, kVosErr_BadParam);  // seven header Writes, then row 2
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB, kBU), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 2), kVosErr_BadParam);
        // The failed row 2 used up its turn, so the sequence continues with row 1. EndImage then
        // finds two rows written out of three.
        EXPECT_EQ(Put(rec, 1), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 0), kVosResult_Ok);
        EXPECT_EQ(rec->EndImage(), kVosErr_BadParam);
        return kVosResult_Ok;
    });
}

TEST_F(ReceptorTest, RowsUseTheCopyOfTheAnnouncedFormat) {
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB, kTD), kVosResult_Ok);
        PixelFormat f = h.source.MakeFormat(kRGB);
        EXPECT_EQ(rec->BeginImage(&f), kVosResult_Ok);
        // Changes the host's struct after BeginImage. The rows that follow are still 3-pixel RGB
        // rows and must be written as such, so the codec cannot be reading the struct again.
        f.pixelKind = kRGBA;
        f.width = 1;
        for (int32_t row = 0; row < 3; ++row) EXPECT_EQ(Put(rec, row), kVosResult_Ok);
        return kVosResult_Ok;
    });
    // Rows bottom first, blue green red.
    EXPECT_EQ(ToHex({stream.Bytes().begin() + 18, stream.Bytes().end()}),
              "15 14 13 18 17 16 1b 1a 19 0c 0b 0a 0f 0e 0d 12 11 10 03 02 01 06 05 04 09 08 07");
}

TEST_F(ReceptorTest, TheHeaderGoesToStreamStartWhereverTheStreamStood) {
    // Old content longer than the export, with the position in the middle. The header must go to 0
    // regardless, and the size of 600 checked below shows that the rest of the stream is not cut
    // off.
    stream.MutableBytes().assign(600, 0xEE);
    ASSERT_EQ(stream.SetPosition(500), kVosResult_Ok);
    ASSERT_EQ(h.ExportTo(stream, Rgb3x3()), kVosResult_Ok);
    ASSERT_EQ(stream.Bytes().size(), 600u);
    EXPECT_EQ(ToHex({stream.Bytes().begin(), stream.Bytes().begin() + 18}),
              "00 00 02 00 00 00 00 00 00 00 00 00 03 00 03 00 18 00");
    EXPECT_EQ(stream.Bytes()[18 + 27], 0xEE);  // the export writes nothing past its data
}

// --- short writes and failing streams ---------------------------------------------------------

struct ShortWriteCase {
    const char* name;
    int32_t depth;
    int writeCall;  // which Write comes up short (1-based)
    // Bytes the stream reports as taken, one fewer than asked. The header's seven Writes ask for
    // 1, 1, 1, 4, 1, 8 and 2 bytes, 18 in all, and the colour map for 1024.
    int32_t done;
    int writesMade;  // Write calls made in all
};

// The header takes seven Writes; an 8-bit image's colour map is the eighth, a raw row
// follows with the next one.
const ShortWriteCase kShortWrites[] = {
    {"id_length", 24, 1, 0, 1},
    {"map_type", 24, 2, 0, 2},
    {"image_type", 24, 3, 0, 3},
    {"map_first_and_length", 24, 4, 3, 4},
    {"entry_bits", 24, 5, 0, 5},
    {"origin_and_size", 24, 6, 7, 6},
    {"depth_and_descriptor", 24, 7, 1, 7},
    {"color_map", 8, 8, 1023, 8},
};

class ShortWriteTest : public ReceptorTest, public ::testing::WithParamInterface<ShortWriteCase> {};

TEST_P(ShortWriteTest, BeginImageFailsAndLaterFieldsAreNotWritten) {
    const ShortWriteCase& c = GetParam();
    ASSERT_EQ(h.SetOptions(c.depth, 0), kVosResult_Ok);
    // The stream reports a short count, not an error code, so the codec has to compare the count
    // with what it asked for.
    stream.ShortCount(StreamOp::Write, c.writeCall, c.done);
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosErr_BadParam);
        EXPECT_EQ(Put(rec, 0), kVosErr_BadParam);  // no image was begun
        return kVosResult_Ok;
    });
    // The failing Write must be the last one: no later header field follows a short one.
    EXPECT_EQ(stream.Calls(StreamOp::Write), c.writesMade);
    EXPECT_EQ(h.host.allocator.LiveBlocks(), baseBlocks + (c.depth == 8 ? 1 : 0));  // the map stays
}

INSTANTIATE_TEST_SUITE_P(Receptor,
                         ShortWriteTest,
                         ::testing::ValuesIn(kShortWrites),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReceptorTest, FailingHeaderWritesAndSeeksBecomeBadParam) {
    stream.FailCall(StreamOp::Write, 4, kVosErr_OutOfMem);
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB), kVosResult_Ok);
        // The stream's out-of-memory code is replaced by kVosErr_BadParam, whereas the options
        // calls pass a host's code on unchanged.
        EXPECT_EQ(Begin(rec), kVosErr_BadParam);
        stream.ClearFaults();
        stream.FailCall(StreamOp::SetPosition, 0, static_cast<VosResult>(0x80041111u));
        // BeginImage is tried again without a new ChooseFormat. A failed attempt leaves the agreed
        // format standing, so the third try can succeed.
        EXPECT_EQ(Begin(rec), kVosErr_BadParam);
        stream.ClearFaults();
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        return kVosResult_Ok;
    });
}

TEST_F(ReceptorTest, AShortRawRowFailsThatRowOnly) {
    // Takes 5 of the row's 9 bytes.
    stream.ShortCount(StreamOp::Write, 8, 5);  // the first row after seven header Writes
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        EXPECT_EQ(Choose(rec, kRGB, kBU), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        EXPECT_EQ(Put(rec, 2), kVosErr_BadParam);
        EXPECT_EQ(Put(rec, 1), kVosResult_Ok);  // the failed row is not offered again
        EXPECT_EQ(Put(rec, 0), kVosResult_Ok);
        return kVosResult_Ok;
    });
    EXPECT_EQ(h.host.allocator.LiveBlocks(), baseBlocks);
}

TEST_F(ReceptorTest, AFailingRowSeekOrWriteBecomesBadParam) {
    Run(Rgb3x3(), [&](IVosReceptorPixels* rec) {
        // Top-down rows are placed by a seek before their Write, so either call can fail. The two
        // are tried on separate rows because a failed row is used up, and row 2 then shows that
        // the image carries on.
        EXPECT_EQ(Choose(rec, kRGB, kTD), kVosResult_Ok);
        EXPECT_EQ(Begin(rec), kVosResult_Ok);
        stream.FailCall(StreamOp::SetPosition, 0, static_cast<VosResult>(0x80041111u));
        EXPECT_EQ(Put(rec, 0), kVosErr_BadParam);
        stream.ClearFaults();
        stream.FailCall(StreamOp::Write, 0, static_cast<VosResult>(0x80041111u));
        EXPECT_EQ(Put(rec, 1), kVosErr_BadParam);
        stream.ClearFaults();
        EXPECT_EQ(Put(rec, 2), kVosResult_Ok);
        return kVosResult_Ok;
    });
}

}  // namespace
