// The trace-mask form with a driver built with tracing (the client library's recording driver
// answering as one): its node under "Trace Mask", one row per bit with its box as the driver's
// mask has it, a box that changes writes the mask with that bit alone changed, and "Set as
// default" asks the driver to keep it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "diag/tests/spy_frame.h"
#include "lib/zentor/tests/zentor_fixture.h"
#include "machine/spy_session.h"
#include "machine/spy_view.h"
#include "zentor_ioctl.h"

namespace {

template <class T>
std::vector<UCHAR> Bytes(const T& value) {
    std::vector<UCHAR> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

class SpyTraceMaskTest : public zentor_test::ZentorTest {
protected:
    void SetUp() override {
        ZentorTest::SetUp();
        layers_ = std::make_unique<machine::WindowLayers>(machine_->Windows());
        machine_->RegisterProgramImage(spy_test::FrameProgramImage());
    }
    void TearDown() override {
        layers_.reset();
        ZentorTest::TearDown();
    }

    std::unique_ptr<machine::WindowLayers> layers_;
};

TEST_F(SpyTraceMaskTest, ABuildWithTracingShowsTheMaskAndWritesChangedBits) {
    ZENTOR_DRIVER_INFO info{ZENTOR_INTERFACE_VERSION_MAJOR, 0, 1, 35, 16, 1};
    R().SetAnswer(ZENTOR_IOCTL_GET_DRIVER_INFO, {STATUS_SUCCESS, Bytes(info), sizeof info});
    const ULONG mask = 0x00010203;
    R().SetAnswer(ZENTOR_IOCTL_GET_TRACE_MASK, {STATUS_SUCCESS, Bytes(mask), sizeof mask});
    Run(spy_test::kFrameProgram, [&] {
        spy_test::RunFrame([&](MainFrame& frame) {
            const auto nodes = machine::SpyTreeNodes(frame);
            ASSERT_EQ(nodes.size(), 2u);
            EXPECT_EQ(nodes[0].label, u"DriverInfo");
            EXPECT_EQ(nodes[1].label, u"Trace Mask");
            WCHAR text[256] = {};
            ::GetWindowTextW(::GetDlgItem(frame.DriverInfoForm(), IDC_DRIVER_INFO_TEXT), text, 256);
            EXPECT_NE(std::u16string(text).find(u"debug build"), std::u16string::npos);

            frame.Selection().Tree().SelectItem(nodes[1].item);
            spy_test::Pump();
            EXPECT_EQ(frame.CurrentForm(), &frame.TraceMaskForm());
            HWND list = ::GetDlgItem(frame.TraceMaskForm(), IDC_TRACE_MASK_LIST);
            CListViewCtrl rows(list);
            ASSERT_EQ(rows.GetItemCount(), 32);
            for (int bit = 0; bit < 32; ++bit) {
                SCOPED_TRACE(bit);
                WCHAR number[8] = {}, name[64] = {};
                rows.GetItemText(bit, 0, number, 8);
                rows.GetItemText(bit, 1, name, 64);
                EXPECT_EQ(rows.GetCheckState(bit), ((mask >> bit) & 1) != 0);
                EXPECT_EQ(rows.GetItemData(bit), 1u << bit);
                const bool unnamed = bit == 7 || bit == 14 || bit == 15 || bit == 17 || bit == 19 ||
                                     bit == 23 || bit == 26 || bit == 27 || bit == 29 || bit == 30;
                EXPECT_EQ(name[0] == 0, unnamed);
                EXPECT_EQ(number[0], bit < 10 ? u' ' : static_cast<WCHAR>(u'0' + bit / 10));
            }
            EXPECT_TRUE(R().CallsOf(ZENTOR_IOCTL_SET_TRACE_MASK).empty())
                << "filling writes nothing";
            RECT client{};
            ::GetClientRect(list, &client);
            EXPECT_EQ(rows.GetColumnWidth(0), 40);
            EXPECT_EQ(rows.GetColumnWidth(1), client.right - 40);

            rows.SetCheckState(12, TRUE);
            spy_test::Pump();
            auto set = R().CallsOf(ZENTOR_IOCTL_SET_TRACE_MASK);
            ASSERT_EQ(set.size(), 1u);
            ULONG written = 0;
            std::memcpy(&written, set[0].input.data(), 4);
            EXPECT_EQ(written, mask | (1u << 12));

            rows.SetCheckState(0, FALSE);
            spy_test::Pump();
            set = R().CallsOf(ZENTOR_IOCTL_SET_TRACE_MASK);
            ASSERT_EQ(set.size(), 2u);
            std::memcpy(&written, set[1].input.data(), 4);
            EXPECT_EQ(written, mask & ~1u) << "read from the driver, bit 0 cleared";

            ::SendMessageW(
                frame.TraceMaskForm(), WM_COMMAND, MAKEWPARAM(IDC_SET_AS_DEFAULT, BN_CLICKED),
                reinterpret_cast<LPARAM>(::GetDlgItem(frame.TraceMaskForm(), IDC_SET_AS_DEFAULT)));
            EXPECT_EQ(R().CallsOf(ZENTOR_IOCTL_SAVE_TRACE_MASK).size(), 1u);
        });
        return 0u;
    });
}

} // namespace
