/*
 * Pins the binary contract of the adapter manager from the outside. Two records are filled as raw
 * bytes at literal offsets and then read back through their structs, so the test states the layout
 * independently of the declarations. Neighbouring named fields get different values, which makes a
 * swapped or shifted field show up as a mismatch. The last test fixes the interface's vtable
 * position and the text of both GUIDs.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "hwaccess/mgr/interface/nuvra_mgr.h"
#include "platform/com/testing/byte_image.h"
#include "platform/com/testing/vtable_slot.h"

namespace {

using com::testing::ByteImage;

// Expects five consecutive values in declaration order, so base 30 means vendor 30, subsystem
// vendor 31, device 32, subsystem device 33 and revision 34.
void ExpectIds(const NuvraPciIds& ids, int base) {
    EXPECT_EQ(ids.vendorId, base);
    EXPECT_EQ(ids.subsystemVendorId, base + 1);
    EXPECT_EQ(ids.deviceId, base + 2);
    EXPECT_EQ(ids.subsystemDeviceId, base + 3);
    EXPECT_EQ(ids.revision, base + 4);
}

TEST(NuvraRecords, TableRowReadsBackFromItsByteImage) {
    ByteImage<1060> image;
    for (int tuple = 0; tuple < 8; ++tuple) {
        for (int field = 0; field < 5; ++field) {
            // A tuple takes 20 bytes and a field 4: tuple 7, field 4 lands at 156 with value 74,
            // the last integer before the count at 160.
            image.Int(tuple * 20 + field * 4, tuple * 10 + field);
        }
    }
    image.Int(160, 8);
    image.Text(164, "qnNuvra_P4.dll");
    for (int name = 0; name < 6; ++name) {
        image.Text(424 + name * 50, "Name " + std::to_string(name));
    }
    image.Text(724, "qnNuvra_S2.dll");
    image.Text(984, "Second Capture");
    // Covers the six integers from 1036 to 1056. The two alignment bytes at 1034 stay unwritten.
    for (int field = 0; field < 6; ++field) {
        image.Int(1036 + field * 4, 0x100 + field);
    }

    const auto row = image.As<NuvraDeviceTableRow>();
    for (int tuple = 0; tuple < 8; ++tuple) {
        SCOPED_TRACE(tuple);
        ExpectIds(row.pciIds[tuple], tuple * 10);
    }
    EXPECT_EQ(row.pciIdCount, 8);
    EXPECT_STREQ(row.primaryLibrary, "qnNuvra_P4.dll");
    for (int name = 0; name < 6; ++name) {
        EXPECT_EQ(std::string(row.friendlyNames[name]), "Name " + std::to_string(name));
    }
    EXPECT_STREQ(row.secondaryLibrary, "qnNuvra_S2.dll");
    EXPECT_STREQ(row.secondaryCaptureName, "Second Capture");
    EXPECT_EQ(row.hasPrimary, 0x100);
    EXPECT_EQ(row.hasSecondary, 0x101);
    EXPECT_EQ(row.countByFriendlyName, 0x102);
    EXPECT_EQ(row.queryDriver, 0x103);
    EXPECT_EQ(row.instanceCounter, 0x104);
    EXPECT_EQ(row.instanceTotal, 0x105);
}

TEST(NuvraRecords, CreateBlockReadsBackFromItsByteImage) {
    ByteImage<656> image;
    for (int field = 0; field < 4; ++field) {
        image.Int(field * 4, field + 1);
    }
    for (int field = 0; field < 5; ++field) {
        image.Int(16 + field * 4, 0x1C5E + field);
    }
    image.Text(36, "PCI\\VEN_1C5E&DEV_2020&SUBSYS_20141C5F&REV_03");
    image.Text(236, "PCI\\VEN_1C5E&DEV_2020&SUBSYS_20141C5F&REV_03\\4&1A2B3C4D&0&00E0");
    // Offsets 440 and 444 are skipped on purpose of the layout: the reserved checks below expect
    // zero there.
    image.Int(436, 2);
    image.Int(448, 1);
    // A negative value shows that the field is read back as signed.
    image.Int(452, -1);
    image.Text(456, "PCI\\VEN_1C5E&DEV_2021\\5&0");

    const auto block = image.As<NuvraCreateBlock>();
    EXPECT_EQ(block.deviceKey, 1);
    EXPECT_EQ(block.rowIndex, 2);
    EXPECT_EQ(block.rowInstance, 3);
    EXPECT_EQ(block.subIndex, 4);
    ExpectIds(block.pciIds, 0x1C5E);
    EXPECT_STREQ(block.hardwareId, "PCI\\VEN_1C5E&DEV_2020&SUBSYS_20141C5F&REV_03");
    EXPECT_STREQ(block.instanceId, "PCI\\VEN_1C5E&DEV_2020&SUBSYS_20141C5F&REV_03\\4&1A2B3C4D&0&00E0");
    EXPECT_EQ(block.instanceNumber, 2);
    EXPECT_EQ(block.reserved[0], 0);
    EXPECT_EQ(block.reserved[1], 0);
    EXPECT_EQ(block.countByFriendlyName, 1);
    EXPECT_EQ(block.queryDriver, -1);
    EXPECT_STREQ(block.mediaInstanceId, "PCI\\VEN_1C5E&DEV_2021\\5&0");
}

TEST(NuvraRecords, DoCommandIsTheFirstSlotAfterIUnknown) {
    // Slots count from zero, with QueryInterface, AddRef and Release in 0 to 2. A virtual method
    // declared ahead of DoCommand would break clients built against this order.
    EXPECT_EQ(com::testing::VtableSlot(&INuvraMgr::DoCommand), 3);
    EXPECT_EQ(com::GuidTextNarrow(IID_INuvraMgr), "{189D9491-F9A0-485A-B060-7614B1538D01}");
    EXPECT_EQ(com::GuidTextNarrow(CLSID_NuvraMgr), "{189D9491-F9A0-485A-B060-7614B1538D00}");
}

}  // namespace
