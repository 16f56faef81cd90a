/*
 * Pins the binary layout that separately built modules share. Two tests fill a record at fixed
 * byte offsets and read it back through its struct fields, so a moved or resized field shows up as
 * a wrong value. The last one holds the interface to its vtable position and both ids to their
 * published text.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "hwaccess/iicmgr/interface/iic_mgr.h"
#include "platform/com/guid_text.h"
#include "platform/com/testing/byte_image.h"
#include "platform/com/testing/vtable_slot.h"

namespace {

using com::testing::ByteImage;

TEST(IicRecords, DeviceDescReadsBackFromItsByteImage) {
    ByteImage<508> image;
    for (int i = 0; i < 4; ++i) {
        // Consecutive numbers expose a swap of neighbours: offsets 0, 4, 8 and 12 receive 10, 11,
        // 12 and 13.
        image.Int(4 * i, 10 + i);  // deviceKey, rowIndex, rowInstance, subIndex
    }
    for (int i = 0; i < 5; ++i) {
        image.Int(16 + 4 * i, 0x4444 + i);  // vendor, subsystem vendor, device, subsystem device, revision
    }
    image.Text(36, "PCI\\VEN_4444&DEV_0016");
    image.Text(236, "PCI\\VEN_4444&DEV_0016\\4&1");
    image.Int(436, 2);
    image.Text(448, "Kelm Zq2 Capture");
    image.Int(500, 1);
    image.Int(504, 1);

    const auto desc = image.As<IicDeviceDesc>();
    EXPECT_EQ(desc.deviceKey, 10);
    EXPECT_EQ(desc.rowIndex, 11);
    EXPECT_EQ(desc.rowInstance, 12);
    EXPECT_EQ(desc.subIndex, 13);
    EXPECT_EQ(desc.pciIds.vendorId, 0x4444);
    EXPECT_EQ(desc.pciIds.subsystemVendorId, 0x4445);
    EXPECT_EQ(desc.pciIds.deviceId, 0x4446);
    EXPECT_EQ(desc.pciIds.subsystemDeviceId, 0x4447);
    EXPECT_EQ(desc.pciIds.revision, 0x4448);
    EXPECT_STREQ(desc.hardwareId, "PCI\\VEN_4444&DEV_0016");
    EXPECT_STREQ(desc.instanceId, "PCI\\VEN_4444&DEV_0016\\4&1");
    EXPECT_EQ(desc.instanceNumber, 2);
    EXPECT_STREQ(desc.captureFilterName, "Kelm Zq2 Capture");
    EXPECT_EQ(desc.countByFriendlyName, 1);
    EXPECT_EQ(desc.queryDriver, 1);
}

TEST(IicRecords, AccessSpecReadsBackFromItsByteImage) {
    ByteImage<12> image;
    image.Int(0, IIC_BACKEND_IOCTL);
    // 0x20 | 0x01 gives 0x21, which differs from the requested mask, so mixing up the two fields
    // would fail.
    image.Int(4, IIC_BACKEND_IOCTL | IIC_BACKEND_KSPROP);
    image.Int(8, 2);
    const auto spec = image.As<IicAccessSpec>();
    EXPECT_EQ(spec.requestedMask, 0x20);
    EXPECT_EQ(spec.achievedMask, 0x21);
    EXPECT_EQ(spec.mode, 2);
}

TEST(IicRecords, DoCommandIsTheFirstSlotAfterIUnknown) {
    // Slots count from 0 and IUnknown takes 0 to 2; a virtual method put ahead of DoCommand would
    // shift it and break built clients.
    EXPECT_EQ(com::testing::VtableSlot(&IIICMgr::DoCommand), 3);
    EXPECT_EQ(com::GuidTextNarrow(IID_IIICMgr), "{1B3B97BA-EEF4-4277-B713-4EED50206701}");
    EXPECT_EQ(com::GuidTextNarrow(CLSID_IICMgr), "{1B3B97BA-EEF4-4277-B713-4EED50206700}");
}

}  // namespace
