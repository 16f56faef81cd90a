// Property requests: lookup order, verbs, the size protocol, zero-filled GET output, support images and set
// lists, on the sample driver's filter.

#include <cstring>
#include <vector>

#include "platform/ks/filter.h"
#include "platform/ks/tests/sample_fixture.h"

namespace ks::testing {
namespace {

// The tests send requests to the filter that the fixture has already opened and check two things
// in the answer: the status and the information count. On STATUS_BUFFER_OVERFLOW the count is the
// size needed, on success it is the number of bytes written, and the tested
// STATUS_BUFFER_TOO_SMALL rows expect 0. The expected numbers depend on the sample driver's
// tables, so a change to its level range, name or set order must be carried over here.
class PropertyTest : public SampleFixture {
  protected:
    // outLength is the size of the output buffer offered, not the size expected back, so passing 0
    // makes a size query.
    Harness::Reply Vendor(ULONG id, ULONG flags, ULONG outLength) {
        return H().Property(filter, Sample::kVendorSet, id, flags, outLength);
    }
    // Copies with memcpy because an offset into a byte vector need not be aligned for T. Nothing
    // checks the range: offset plus sizeof(T) must fit in the data, so callers assert the status
    // first, and T must be trivially copyable.
    template <class T>
    static T At(const std::vector<UCHAR>& bytes, std::size_t offset) {
        T value;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return value;
    }
};

TEST_F(PropertyTest, SetsByGuidInTableOrderThenTheFirstItemWithTheId) {
    LONG level = 0;
    // The first set entry and its first item with id 0 answer; the retired item and the shadow set do not.
    EXPECT_EQ(H().Get(filter, Sample::kVendorSet, Sample::kLevel, level), STATUS_SUCCESS);
    // The default is read before the first Set; after that the item answers with the stored value.
    EXPECT_EQ(level, Sample::kLevelDefault);
    EXPECT_EQ(H().Set(filter, Sample::kVendorSet, Sample::kLevel, LONG{-30}), STATUS_SUCCESS);
    EXPECT_EQ(H().Get(filter, Sample::kVendorSet, Sample::kLevel, level), STATUS_SUCCESS);
    EXPECT_EQ(level, -30);
    // 35 lies within the range of -100 to 100 but off its step of 10, so it is refused, while -30
    // fits both.
    EXPECT_EQ(H().Set(filter, Sample::kVendorSet, Sample::kLevel, LONG{35}), STATUS_INVALID_PARAMETER);

    // An unknown set and an unknown item fail differently: STATUS_PROPSET_NOT_FOUND means no set
    // has the GUID, and STATUS_NOT_FOUND means the set exists but has nothing to answer this id
    // and verb.
    const GUID unknown{0x12345678};
    EXPECT_EQ(H().Get(filter, unknown, 0, level), STATUS_PROPSET_NOT_FOUND);
    EXPECT_EQ(H().Get(filter, Sample::kVendorSet, 9, level), STATUS_NOT_FOUND);
    EXPECT_EQ(H().Get(filter, Sample::kVendorSet, Sample::kTrigger, level), STATUS_NOT_FOUND);  // no Get
    EXPECT_EQ(H().Set(filter, Sample::kVendorSet, Sample::kName, level), STATUS_NOT_FOUND);     // no Set
    // The set is declared, so the lookup gets past the set stage and fails at the item.
    EXPECT_EQ(H().Get(filter, Sample::kDeclaredOnlySet, 0, level), STATUS_NOT_FOUND);
    // The pin's own set is not the filter's.
    EXPECT_EQ(H().Get(filter, Sample::kPinSet, 0, level), STATUS_PROPSET_NOT_FOUND);
}

TEST_F(PropertyTest, ExactlyOneVerb) {
    // The rows use kLevel with a 4-byte buffer, just enough for its LONG, so a plain GET succeeds
    // and a refusal comes from the flags. KSPROPERTY_TYPE_TOPOLOGY does not count as a second
    // verb, whereas BASICSUPPORT next to GET does.
    const struct {
        ULONG flags;
        NTSTATUS status;
    } rows[] = {
        {0, STATUS_NOT_SUPPORTED},
        {KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, STATUS_NOT_SUPPORTED},
        {KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT, STATUS_NOT_SUPPORTED},
        {KSPROPERTY_TYPE_RELATIONS, STATUS_NOT_SUPPORTED},
        {KSPROPERTY_TYPE_GET, STATUS_SUCCESS},
        {KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, STATUS_SUCCESS},
        {KSPROPERTY_TYPE_BASICSUPPORT, STATUS_SUCCESS},
        {KSPROPERTY_TYPE_DEFAULTVALUES, STATUS_BUFFER_TOO_SMALL},  // 4 bytes cannot hold the image
        {KSPROPERTY_TYPE_SETSUPPORT, STATUS_SUCCESS},
    };
    for (const auto& row : rows) {
        // The flags are printed in hex so that a failing row can be matched to its combination of
        // bits.
        EXPECT_EQ(Vendor(Sample::kLevel, row.flags, 4).status, row.status) << std::hex << row.flags;
    }
}

TEST_F(PropertyTest, SizeRulesComeBeforeAnyHandler) {
    // A request shorter than the property header.
    KSPROPERTY header{Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_GET};
    // KSPROPERTY takes 24 bytes: a 16-byte GUID and two ULONGs. 23 is one byte short, and the
    // 4-byte output would be large enough, so the input length alone causes the failure.
    auto r = H().Ioctl(filter, IOCTL_KS_PROPERTY, {reinterpret_cast<const UCHAR*>(&header), 23},
                       std::vector<UCHAR>(4));
    EXPECT_EQ(r.status, STATUS_INVALID_BUFFER_SIZE);
    // Instance data may follow the header (an 80-byte request).
    std::vector<UCHAR> instance(56, 0x11);
    // The header's 24 bytes and 56 bytes of instance data make the 80. kLevel does not need the
    // extra input and must still answer.
    EXPECT_EQ(
        H().Property(filter, Sample::kVendorSet, Sample::kLevel, KSPROPERTY_TYPE_GET, 4, instance).status,
        STATUS_SUCCESS);

    // For kLevel, 0 bytes asks for the size, 3 bytes is an error rather than a partial copy, and
    // 64 bytes still reports the 4 written. kName needs 15 bytes, the 14 characters of its text
    // and the terminating null. kTrigger carries no data, so a length of 0 is a complete request
    // and not a size query.
    const struct {
        ULONG id;
        ULONG flags;
        ULONG out;
        NTSTATUS status;
        ULONG_PTR information;
    } rows[] = {
        {Sample::kLevel, KSPROPERTY_TYPE_GET, 0, STATUS_BUFFER_OVERFLOW, 4},  // size query
        {Sample::kLevel, KSPROPERTY_TYPE_SET, 0, STATUS_BUFFER_OVERFLOW, 4},
        {Sample::kLevel, KSPROPERTY_TYPE_GET, 3, STATUS_BUFFER_TOO_SMALL, 0},
        {Sample::kLevel, KSPROPERTY_TYPE_GET, 64, STATUS_SUCCESS, 4},
        // No minimum: the handler gets the buffer as it came and runs its own size protocol.
        {Sample::kName, KSPROPERTY_TYPE_GET, 0, STATUS_BUFFER_OVERFLOW, 15},
        {Sample::kName, KSPROPERTY_TYPE_GET, 5, STATUS_BUFFER_TOO_SMALL, 0},
        {Sample::kName, KSPROPERTY_TYPE_GET, 15, STATUS_SUCCESS, 15},
        {Sample::kTrigger, KSPROPERTY_TYPE_SET, 0, STATUS_SUCCESS, 0},
    };
    for (const auto& row : rows) {
        auto reply = Vendor(row.id, row.flags, row.out);
        EXPECT_EQ(reply.status, row.status) << row.id << " " << row.flags << " " << row.out;
        EXPECT_EQ(reply.information, row.information) << row.id << " " << row.flags << " " << row.out;
    }
    // The minimum request binds the handler's verbs; a bare header may still ask for support.
    EXPECT_EQ(Vendor(Sample::kPartial, KSPROPERTY_TYPE_GET, 16).status, STATUS_INVALID_BUFFER_SIZE);
    // 4 bytes are enough for the access flags, and the support request needs no instance data even
    // though GET on the same item does.
    EXPECT_EQ(Vendor(Sample::kPartial, KSPROPERTY_TYPE_BASICSUPPORT, 4).status, STATUS_SUCCESS);
    // The 15th byte is the terminating null, which lets the string be built from the bare pointer.
    EXPECT_EQ(std::string(
                  reinterpret_cast<const char*>(Vendor(Sample::kName, KSPROPERTY_TYPE_GET, 15).data.data())),
              "Sample capture");
}

TEST_F(PropertyTest, GetOutputIsZeroFilledBeforeTheHandler) {
    // The ULONG after the header meets kPartial's minimum request size; a bare header would be
    // refused before the handler ran.
    struct {
        KSPROPERTY header;
        ULONG instance;
    } request{{Sample::kVendorSet, Sample::kPartial, KSPROPERTY_TYPE_GET}, 0};
    // The buffer starts as 0xCC, so a zero found afterwards was written while the request was
    // served and was not there by chance.
    auto r = H().Ioctl(filter, IOCTL_KS_PROPERTY, BytesOf(request), std::vector<UCHAR>(16, 0xCC));
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 16u);
    EXPECT_EQ(At<ULONG>(r.data, 0), 0xA5A5A5A5u);
    // The handler's value occupies bytes 0 to 3. The other 12 are also reported as returned, so
    // old buffer contents there would reach the caller.
    for (std::size_t i = 4; i < 16; ++i) {
        EXPECT_EQ(r.data[i], 0) << i;
    }
}

TEST_F(PropertyTest, BasicSupportAndDefaultsComeFromTheValues) {
    // Description (40) + stepped-range header (16) + one stepping (16).
    auto query = Vendor(Sample::kLevel, KSPROPERTY_TYPE_BASICSUPPORT, 0);
    EXPECT_EQ(query.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(query.information, 72u);

    // The output length selects the form of the answer: 4 bytes get the access flags alone, 40 the
    // description, and 72 or more the description with its members.
    auto flags = Vendor(Sample::kLevel, KSPROPERTY_TYPE_BASICSUPPORT, 4);
    ASSERT_EQ(flags.status, STATUS_SUCCESS);
    EXPECT_EQ(flags.information, 4u);
    EXPECT_EQ(At<ULONG>(flags.data, 0), KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);

    auto description = Vendor(Sample::kLevel, KSPROPERTY_TYPE_BASICSUPPORT, 40);
    ASSERT_EQ(description.status, STATUS_SUCCESS);
    EXPECT_EQ(description.information, 40u);
    const auto d = At<KSPROPERTY_DESCRIPTION>(description.data, 0);
    // Although 40 bytes were returned, DescriptionSize gives the full 72, which tells the caller
    // how large a buffer to bring next.
    EXPECT_EQ(d.DescriptionSize, 72u);
    EXPECT_EQ(d.MembersListCount, 1u);
    EXPECT_EQ(d.PropTypeSet.Set, KSPROPTYPESETID_General);
    EXPECT_EQ(d.PropTypeSet.Id, VT_I4);

    auto whole = Vendor(Sample::kLevel, KSPROPERTY_TYPE_BASICSUPPORT, 100);
    ASSERT_EQ(whole.status, STATUS_SUCCESS);
    EXPECT_EQ(whole.information, 72u);
    // The members header follows the 40-byte description, and the stepping follows that 16-byte
    // header, hence the offsets 40 and 56.
    const auto members = At<KSPROPERTY_MEMBERSHEADER>(whole.data, 40);
    EXPECT_EQ(members.MembersFlags, KSPROPERTY_MEMBER_STEPPEDRANGES);
    EXPECT_EQ(members.MembersCount, 1u);
    const auto step = At<KSPROPERTY_STEPPING_LONG>(whole.data, 56);
    EXPECT_EQ(step.SteppingDelta, 10u);
    EXPECT_EQ(step.Bounds.SignedMinimum, -100);
    EXPECT_EQ(step.Bounds.SignedMaximum, 100);

    // The defaults image has the same description and header but ends in one LONG instead of a
    // stepping: 40 + 16 + 4 = 60, with the value at offset 56.
    auto defaults = Vendor(Sample::kLevel, KSPROPERTY_TYPE_DEFAULTVALUES, 0);
    EXPECT_EQ(defaults.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(defaults.information, 60u);
    defaults = Vendor(Sample::kLevel, KSPROPERTY_TYPE_DEFAULTVALUES, 60);
    ASSERT_EQ(defaults.status, STATUS_SUCCESS);
    EXPECT_EQ(At<KSPROPERTY_MEMBERSHEADER>(defaults.data, 40).Flags, KSPROPERTY_MEMBER_FLAG_DEFAULT);
    EXPECT_EQ(At<LONG>(defaults.data, 56), Sample::kLevelDefault);

    // Items without values: access flags only, and no defaults.
    auto bare = Vendor(Sample::kTrigger, KSPROPERTY_TYPE_BASICSUPPORT, 40);
    ASSERT_EQ(bare.status, STATUS_SUCCESS);
    EXPECT_EQ(At<KSPROPERTY_DESCRIPTION>(bare.data, 0).AccessFlags, KSPROPERTY_TYPE_SET);
    EXPECT_EQ(At<KSPROPERTY_DESCRIPTION>(bare.data, 0).MembersListCount, 0u);
    EXPECT_EQ(Vendor(Sample::kName, KSPROPERTY_TYPE_DEFAULTVALUES, 60).status, STATUS_NOT_FOUND);
    // Basic support succeeds even for the item whose GET ends in STATUS_NOT_FOUND: having no
    // handler to call is itself an answer to a support query.
    EXPECT_EQ(H().Property(filter, Sample::kDeclaredOnlySet, 0, KSPROPERTY_TYPE_BASICSUPPORT, 4).status,
              STATUS_SUCCESS);
}

TEST_F(PropertyTest, SetSupportListsEverySetOnceWithTheSizeProtocol) {
    // With GUID_NULL as the set, the request asks for the list of sets instead of for one of them.
    auto query = H().Property(filter, GUID_NULL, 0, KSPROPERTY_TYPE_SETSUPPORT, 0);
    EXPECT_EQ(query.status, STATUS_BUFFER_OVERFLOW);
    ASSERT_EQ(query.information, 3 * sizeof(GUID));
    // 16 bytes would hold one GUID, but the list is not cut short; a buffer that is neither empty
    // nor large enough is refused.
    EXPECT_EQ(H().Property(filter, GUID_NULL, 0, KSPROPERTY_TYPE_SETSUPPORT, 16).status,
              STATUS_BUFFER_TOO_SMALL);
    auto list = H().Property(filter, GUID_NULL, 0, KSPROPERTY_TYPE_SETSUPPORT, 48);
    ASSERT_EQ(list.status, STATUS_SUCCESS);
    // The driver's sets come first in table order, and the pin set supplied by the framework
    // follows them.
    EXPECT_EQ(At<GUID>(list.data, 0), Sample::kVendorSet);
    EXPECT_EQ(At<GUID>(list.data, 16), Sample::kDeclaredOnlySet);
    EXPECT_EQ(At<GUID>(list.data, 32), KSPROPSETID_Pin);
    // When a set is named, the status is the whole answer, so an output length of 0 succeeds here
    // instead of reporting a size.
    EXPECT_EQ(H().Property(filter, Sample::kDeclaredOnlySet, 0, KSPROPERTY_TYPE_SETSUPPORT, 0).status,
              STATUS_SUCCESS);
    EXPECT_EQ(H().Property(filter, KSPROPSETID_Connection, 0, KSPROPERTY_TYPE_SETSUPPORT, 0).status,
              STATUS_PROPSET_NOT_FOUND);
}

TEST_F(PropertyTest, TheDeviceControlHookSeesEveryCodeAndForwardsOthersUnchanged) {
    // The hook needs the dispatch routine it replaced, since it passes on the codes it does not
    // handle itself.
    EXPECT_NE(Sample::SavedDeviceControl(), nullptr);
    LONG level = 0;
    EXPECT_EQ(H().Get(filter, Sample::kVendorSet, Sample::kLevel, level), STATUS_SUCCESS);
    EXPECT_EQ(Sample::LastForwardedCode(), IOCTL_KS_PROPERTY);
    // A code that neither the hook nor the framework handles must come back with the framework's
    // own refusal.
    EXPECT_EQ(H().Ioctl(filter, 0x2F4017, {}, std::vector<UCHAR>(8)).status, STATUS_INVALID_DEVICE_REQUEST);

    // The driver's command reports 134 bytes although 136 were offered, so the count comes from
    // the command and not from the buffer length.
    auto done = H().Ioctl(filter, Sample::IOCTL_HAL_COMMAND, {}, std::vector<UCHAR>(136));
    EXPECT_EQ(done.status, STATUS_SUCCESS);
    EXPECT_EQ(done.information, 134u);
    EXPECT_EQ(At<LONG>(done.data, 8), 1);
    EXPECT_EQ(H().Ioctl(filter, Sample::IOCTL_HAL_COMMAND, {}, std::vector<UCHAR>(4)).status,
              STATUS_INVALID_PARAMETER);

    // From here the commands stay pending, so the request goes out through StartIoctl, which does
    // not wait for the reply. Once nothing is left to run it must still be unfinished; releasing
    // it then completes exactly one command.
    Sample::PendHalCommands(true);
    auto pending = H().StartIoctl(filter, Sample::IOCTL_HAL_COMMAND, {}, std::vector<UCHAR>(220));
    H().RunUntilIdle();
    EXPECT_FALSE(Harness::Finished(*pending));
    EXPECT_EQ(Sample::ReleaseHalCommands(), 1);
    // This has to be an ASSERT, because the reply is read next and exists only for a finished
    // request.
    ASSERT_TRUE(Harness::Finished(*pending));
    EXPECT_EQ(Harness::ReplyOf(*pending).status, STATUS_SUCCESS);
    EXPECT_EQ(At<LONG>(Harness::ReplyOf(*pending).data, 8), 1);
}

TEST_F(PropertyTest, AddReadThePciIdsBeforeStart) {
    // The test sends no request of its own, so the ids must already be stored for the device when
    // the fixture hands it over.
    const Sample::Ids ids = Sample::IdsOf(H().Device());
    EXPECT_EQ(ids.vendor, 0x1AE7);
    EXPECT_EQ(ids.device, 0x2002);
    EXPECT_EQ(ids.subsystem, 0x2010);
}

}  // namespace
}  // namespace ks::testing

namespace ks::testing {
namespace {

TEST_F(PropertyTest, KsEditOfTheFilterDescriptorAndTableIsWhatTheFrameworkReads) {
    // The second filter is opened before the edit, so both start from the same descriptor and a
    // change leaking through it would show.
    PFILE_OBJECT other = nullptr;
    ASSERT_EQ(H().OpenFilter(Sample::kFilterReference, &other), STATUS_SUCCESS);
    // The cast holds because this file object was opened as a filter; FromFile itself returns a
    // more general object.
    PKSFILTER f = static_cast<Filter*>(FileTarget::FromFile(filter))->Public();
    KsFilterAcquireControl(f);
    // The descriptor has to be copied before its table. The second KsEdit stores the new table
    // pointer in the descriptor, which without the first would be the one shared with the other
    // filter.
    ASSERT_EQ(KsEdit(f, &f->Descriptor, PoolTag("Smpl")), STATUS_SUCCESS);
    ASSERT_EQ(KsEdit(f, &f->Descriptor->AutomationTable, PoolTag("Smpl")), STATUS_SUCCESS);
    const KSAUTOMATION_TABLE* edited = f->Descriptor->AutomationTable;
    ASSERT_EQ(KsEdit(f, &f->Descriptor->AutomationTable, PoolTag("Smpl")), STATUS_SUCCESS);
    EXPECT_EQ(f->Descriptor->AutomationTable, edited);  // already the filter's own copy
    // The const_cast writes to the filter's own pool copy, not to the driver's constant table. A
    // count of 1 keeps the vendor set and hides the sets after it.
    const_cast<KSAUTOMATION_TABLE*>(edited)->PropertySetsCount = 1;
    KsFilterReleaseControl(f);

    auto list = H().Property(filter, GUID_NULL, 0, KSPROPERTY_TYPE_SETSUPPORT, 0);
    EXPECT_EQ(list.information, 2 * sizeof(GUID));  // the vendor set and the framework's pin set
    LONG value = 0;
    EXPECT_EQ(H().Get(filter, Sample::kDeclaredOnlySet, 0, value), STATUS_PROPSET_NOT_FOUND);
    // The other filter still reads the shared descriptor.
    EXPECT_EQ(H().Property(other, GUID_NULL, 0, KSPROPERTY_TYPE_SETSUPPORT, 0).information, 3 * sizeof(GUID));
    EXPECT_EQ(H().Close(filter), STATUS_SUCCESS);
    EXPECT_EQ(kernel::PoolLiveCount(PoolTag("Smpl")), 1);  // the copies went with their filter
}

TEST_F(PropertyTest, ADeviceMutexTakenUnderTheControlMutexIsALockOrderBugCheck) {
    PKSFILTER f = static_cast<Filter*>(FileTarget::FromFile(filter))->Public();
    KsAcquireDevice(H().Device());
    KsFilterAcquireControl(f);  // device, then control: the framework's order
    KsFilterReleaseControl(f);
    KsReleaseDevice(H().Device());
    KsFilterAcquireControl(f);
    // The refused acquire leaves the device mutex untaken, so only the control mutex has to be
    // released afterwards.
    EXPECT_THROW(KsAcquireDevice(H().Device()), kernel::KernelFault);
    KsFilterReleaseControl(f);
}

TEST_F(PropertyTest, AFailedAllocationAnswersInsufficientResourcesAndChangesNothing) {
    // The second argument picks which coming allocation with this tag fails, counted from 1.
    kernel::PoolFailNext(kFilterTag, 1);
    PFILE_OBJECT second = nullptr;
    EXPECT_EQ(H().OpenFilter(Sample::kFilterReference, &second), STATUS_INSUFFICIENT_RESOURCES);
    // The remaining block is the filter opened by the fixture.
    EXPECT_EQ(kernel::PoolLiveCount(kFilterTag), 1);

    const auto format = VideoFormat();
    PFILE_OBJECT pin = nullptr;
    for (int failing = 1; failing <= 2; ++failing) {  // the pin, then its format copy
        // Faults are cleared before the next one is set, so each pass fails at exactly one chosen
        // allocation. In the second pass the pin already exists, and a live count of 0 shows that
        // it was freed again.
        kernel::PoolResetFaults();
        kernel::PoolFailNext(kPinTag, failing);
        EXPECT_EQ(H().CreatePin(filter, Sample::kVideoOut, BytesOf(format), &pin),
                  STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(kernel::PoolLiveCount(kPinTag), 0);
    }
    kernel::PoolResetFaults();
    kernel::PoolFailNext(PoolTag("Smpl"), 1);  // the driver's KsEdit copy
    EXPECT_EQ(H().CreatePin(filter, Sample::kVideoOut, BytesOf(format), &pin), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(kernel::PoolLiveCount(kPinTag), 0);
    kernel::PoolResetFaults();
    // The same create on the same filter now succeeds, so the earlier failures left nothing behind
    // that blocks the pin.
    EXPECT_EQ(H().CreatePin(filter, Sample::kVideoOut, BytesOf(format), &pin), STATUS_SUCCESS);
}

}  // namespace
}  // namespace ks::testing
