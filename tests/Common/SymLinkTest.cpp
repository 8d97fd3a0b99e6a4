#include "Common/SymLink.h"
#include "support/MachineTest.h"

namespace lostpart::test {
namespace {

class SymLinkTest : public MachineTest {
protected:
    SymLinkTest() { Attach(image); }

    ~SymLinkTest() override {
        links.reset();
        EXPECT_EQ(machine.nt.loadedLibraries, 0);
    }

    std::string Resolve(const char* name, int length = 256) {
        WCHAR target[256] = {};
        if (!links->SymLimkToTarget(target, length, Widen(name).c_str())) return "(none)";
        return Narrow(target);
    }

    const Image image{kMiB};
    SymLinkPtr links{CreateSymLink()};
};

TEST_F(SymLinkTest, ResolvesLinksAndNothingElse) {
    EXPECT_EQ(Resolve(R"(\Device\Harddisk0\Partition0)"), R"(\Device\Harddisk0\DR0)");
    EXPECT_EQ(Resolve(R"(\device\harddisk0\partition0)"), R"(\Device\Harddisk0\DR0)");
    EXPECT_EQ(Resolve(R"(\Device\Harddisk0\Partition0)", 10), R"(\Device\H)");
    EXPECT_EQ(Resolve(R"(\Device\Harddisk0)"), "(none)");
    EXPECT_EQ(Resolve(R"(\Device\Harddisk9\Partition0)"), "(none)");
    EXPECT_EQ(LogText(), "");

    // A target that does not fit the answer is a failed query, not a cut one.
    machine.nt.objects.AddLink(R"(\ArcName\long)", "\\" + std::string(300, 'x'));
    EXPECT_EQ(Resolve(R"(\ArcName\long)"), "(none)");
    EXPECT_THAT(LogText(), testing::HasSubstr("Failed to ZwQuerySymbolicLinkObject."));
}

TEST_F(SymLinkTest, EnumeratesADirectoryOnce) {
    for (const char* name : {"multi(0)disk(0)rdisk(0)partition(1)", "scsi(0)disk(0)rdisk(0)partition(1)"})
        machine.nt.objects.AddLink(std::string(R"(\ArcName\)") + name, R"(\Device\Harddisk0\Partition1)");
    // An entry that does not fit the query's buffer ends the enumeration.
    machine.nt.objects.AddLink(R"(\ArcName\)" + std::string(300, 'n'), R"(\Device\Harddisk0\Partition1)");

    WCHAR name[64] = {};
    ULONG context = 0;
    const HANDLE directory = links->QueryFirstDirectoryItem(TEXT("\\ArcName"), name, 64, &context);
    ASSERT_NE(directory, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Narrow(name), "multi(0)disk(0)rdisk(0)partition(1)");
    ASSERT_TRUE(links->QueryNextDirectoryItem(name, 8, &context, directory));
    EXPECT_EQ(Narrow(name), "scsi(0)");
    EXPECT_FALSE(links->QueryNextDirectoryItem(name, 64, &context, directory));
    EXPECT_TRUE(links->CloseDirectory(directory));
    EXPECT_FALSE(links->CloseDirectory(INVALID_HANDLE_VALUE));

    const auto items = ListDirectory(*links, TEXT("\\Device\\Harddisk0"));
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, (std::vector<WString>{TEXT("DR0"), TEXT("Partition0")}));
    EXPECT_FALSE(ListDirectory(*links, TEXT("\\Device\\Harddisk0\\Partition0")));
}

TEST_F(SymLinkTest, WithoutItsEntriesEveryQueryFails) {
    for (const char* missing : {"ZwQueryDirectoryObject", "RtlInitUnicodeString"}) {
        machine.nt.missingEntries = {missing};
        const SymLinkPtr crippled(CreateSymLink());
        WCHAR name[64] = {};
        ULONG context = 0;
        EXPECT_EQ(crippled->QueryFirstDirectoryItem(TEXT("\\ArcName"), name, 64, &context),
                  INVALID_HANDLE_VALUE);
        EXPECT_FALSE(crippled->QueryNextDirectoryItem(name, 64, &context, INVALID_HANDLE_VALUE));
        EXPECT_FALSE(crippled->SymLimkToTarget(name, 64, TEXT("\\Device\\Harddisk0\\Partition0")));
    }
    machine.nt.hasNtdll = false;
    EXPECT_FALSE(ResolveLink(*SymLinkPtr(CreateSymLink()), TEXT("\\Device\\Harddisk0\\Partition0")));
}

}  // namespace
}  // namespace lostpart::test
