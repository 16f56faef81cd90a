/*
 * Checks the manifest parser and the name builders on plain text and values, without starting a
 * host. A good manifest is parsed and its fields compared; a set of bad ones must each give no
 * result, the number of the offending line and a telling message. The last test builds a card's
 * instance ID and feeds it on into the interface link, as the two formats depend on each other.
 */
#include <gtest/gtest.h>

#include "platform/devhost/device_tree.h"
#include "platform/devhost/manifest.h"

namespace devhost {
namespace {

// Mixes upper and lower case hex, an ID with and without subsystem, and a hexadecimal dword, so
// those variants are parsed too.
constexpr const char* kManifest =
    "# capture card\n"
    "pci VEN_1C5E&DEV_2020&SUBSYS_20201C5E&REV_02\n"
    "pci VEN_1c5e&DEV_2010\n"
    "class MEDIA\n"
    "description Kelm Zq2 PCI Capture\n"
    "proxy {17CCA71B-ECD7-11D0-B908-00A0C9223196}\n"
    "filter {5A3B0001-7C21-4E5D-9A10-3C44216E8001} Kelm Zq2 Capture\n"
    "name {FB6C4281-0353-11D1-905F-0000C0CC16BA} Capture\n"
    "setting dword BoardFlags 0x10\n"
    "setting sz Settings c:\\zq2\\settings.ini\n";

TEST(Manifest, ReadsEveryKind) {
    ManifestError error;
    auto m = ParseManifest(kManifest, error);
    ASSERT_TRUE(m) << error.Text();
    ASSERT_EQ(m->ids.size(), 2u);
    // The subsystem is one number with the device half on top: 0x20201C5E is device 2020 of vendor
    // 1C5E. Changing it to 2021 in the next check is enough to lose the match.
    EXPECT_TRUE(m->Serves(0x1C5E, 0x2020, 0x20201C5E, 2));
    EXPECT_FALSE(m->Serves(0x1C5E, 0x2020, 0x20211C5E, 2));
    EXPECT_TRUE(m->Serves(0x1C5E, 0x2010, 0x12345678, 9));  // no subsystem: any
    EXPECT_EQ(m->className, "MEDIA");
    EXPECT_EQ(m->description, "Kelm Zq2 PCI Capture");
    EXPECT_EQ(m->filterNames.begin()->second, "Kelm Zq2 Capture");
    EXPECT_EQ(m->guidNames.begin()->second, "Capture");
    // Settings keep the order of the manifest, which the indexes below rely on.
    ASSERT_EQ(m->settings.size(), 2u);
    EXPECT_EQ(m->settings[0].dword, 0x10u);
    EXPECT_EQ(m->settings[1].text, "c:\\zq2\\settings.ini");
}

TEST(Manifest, ErrorsNameTheLine) {
    struct Case {
        const char* text;
        int line;
        // A fragment to be found in the message, so the rest of the wording may change.
        const char* says;
    };
    const Case cases[] = {
        {"pci VEN_1C5E&DEV_2020\nclass MEDIA\ndescription x\nbogus 1\n", 4, "unknown keyword"},
        {"pci VEN_1C5E\n", 1, "pci wants"},
        {"pci VEN_1C5E&DEV_20G0\n", 1, "pci wants"},
        {"pci VEN_1C5E&DEV_2020\nclass PRINTER\n", 2, "unknown setup class"},
        {"pci VEN_1C5E&DEV_2020\nfilter {5A3B0001-7C21-4E5D-9A10-3C44216E8001}\n", 2,
         "wants a GUID and a name"},
        {"pci VEN_1C5E&DEV_2020\nname {1} x\n", 2, "wants a GUID"},
        {"pci VEN_1C5E&DEV_2020\nname {5A3B0001-7C21-4E5D-9A10-3C44216E8001} a\n"
         "name {5A3B0001-7C21-4E5D-9A10-3C44216E8001} b\n",
         3, "named twice"},
        {"pci VEN_1C5E&DEV_2020\nsetting dword X 12a\n", 2, "wants a number"},
        {"pci VEN_1C5E&DEV_2020\nsetting qword X 1\n", 2, "dword or sz"},
        {"pci VEN_1C5E&DEV_2020\nclass MEDIA\n", 2, "no description"},
    };
    for (const Case& c : cases) {
        ManifestError error;
        EXPECT_FALSE(ParseManifest(c.text, error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text;
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.Text();
    }
}

TEST(Names, InstanceIdsAndLinks) {
    // The subsystem vendor comes before the subsystem device here, but the text puts the device
    // first: 0x1c5e, 0x2021 becomes SUBSYS_20211C5E.
    const PciFunctionIds ids{0x1c5e, 0x2020, 0x1c5e, 0x2021, 0x02};
    const std::string instance = CardInstanceId(ids, "4&1c8e3a10&0&08");
    EXPECT_EQ(instance, "PCI\\VEN_1C5E&DEV_2020&SUBSYS_20211C5E&REV_02\\4&1C8E3A10&0&08");
    EXPECT_EQ(CardHardwareIds(ids).front(), "PCI\\VEN_1C5E&DEV_2020&SUBSYS_20211C5E&REV_02");
    const GUID capture{0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
    // Everything is lowered, including the reference GUID passed in upper case, and the instance
    // ID's backslashes become #. The one before the reference stays a backslash.
    EXPECT_EQ(InterfaceLink(instance, capture, "{5A3B0001-7C21-4E5D-9A10-3C4421820602}"),
              "\\\\?\\pci#ven_1c5e&dev_2020&subsys_20211c5e&rev_02#4&1c8e3a10&0&08#"
              "{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\{5a3b0001-7c21-4e5d-9a10-3c4421820602}");
}

}  // namespace
}  // namespace devhost
