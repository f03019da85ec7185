#include <gtest/gtest.h>

#include <thread>

#include "platform/base/wide_string.h"
#include "platform/kernel/registry_store.h"
#include "platform/kernel/tests/files_test_folder.h"

namespace {

using namespace platform::kernel;
using KeyRef = RegistryStore::KeyRef;

std::vector<std::u16string> Subkeys(const RegistryStore& store, const KeyRef& key) {
    std::vector<std::u16string> names;
    std::u16string name;
    for (ULONG i = 0; NT_SUCCESS(store.EnumerateSubkey(key, i, &name)); ++i)
        names.push_back(name);
    return names;
}

std::vector<std::u16string> Values(const RegistryStore& store, const KeyRef& key) {
    std::vector<std::u16string> names;
    RegistryValue v;
    for (ULONG i = 0; NT_SUCCESS(store.EnumerateValue(key, i, &v)); ++i)
        names.push_back(v.name);
    return names;
}

class RegistryStoreTest : public ::testing::Test {
protected:
    KeyRef Create(std::u16string_view path) {
        KeyRef key;
        EXPECT_EQ(store.CreateKey(hklm, path, false, true, &key), STATUS_SUCCESS);
        return key;
    }

    RegistryStore store;
    KeyRef hklm = store.Root(RegistryRoot::LocalMachine);
};

TEST_F(RegistryStoreTest, LookupsIgnoreCaseAndKeepTheStoredCase) {
    const KeyRef params = Create(u"SYSTEM\\Services\\QxTest\\Parameters");
    KeyRef again;
    bool created = true;
    ASSERT_EQ(store.CreateKey(hklm, u"system\\SERVICES\\qxtest\\PARAMETERS", false, false, &again,
                              &created),
              STATUS_SUCCESS);
    EXPECT_FALSE(created);
    EXPECT_EQ(again, params);
    EXPECT_EQ(store.NativePath(again),
              u"\\REGISTRY\\MACHINE\\SYSTEM\\Services\\QxTest\\Parameters");

    const DWORD one = 1, two = 2;
    ASSERT_EQ(store.SetValue(params, u"EnableImageCrcCheck", REG_DWORD, &one, 4), STATUS_SUCCESS);
    ASSERT_EQ(store.SetValue(params, u"ENABLEIMAGECRCCHECK", REG_DWORD, &two, 4), STATUS_SUCCESS);
    RegistryValue v;
    ASSERT_EQ(store.QueryValue(params, u"enableimagecrccheck", &v), STATUS_SUCCESS);
    EXPECT_EQ(v.name, u"EnableImageCrcCheck");
    EXPECT_EQ(v.data, (std::vector<BYTE>{2, 0, 0, 0}));
    EXPECT_EQ(Values(store, params), std::vector<std::u16string>{u"EnableImageCrcCheck"});
}

TEST_F(RegistryStoreTest, SubkeysEnumerateSortedValuesInInsertionOrder) {
    const KeyRef key = Create(u"SOFTWARE\\Order");
    for (const char16_t* name : {u"beta", u"Alpha", u"gamma", u"ALPHA2", u"_under"})
        Create(std::u16string(u"SOFTWARE\\Order\\") + name);
    EXPECT_EQ(Subkeys(store, key),
              (std::vector<std::u16string>{u"Alpha", u"ALPHA2", u"beta", u"gamma", u"_under"}));
    for (const char16_t* name : {u"z", u"A", u"m"})
        ASSERT_EQ(store.SetValue(key, name, REG_NONE, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(Values(store, key), (std::vector<std::u16string>{u"z", u"A", u"m"}));
    ASSERT_EQ(store.DeleteValue(key, u"a"), STATUS_SUCCESS);
    EXPECT_EQ(Values(store, key), (std::vector<std::u16string>{u"z", u"m"}));
    EXPECT_EQ(store.DeleteValue(key, u"a"), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegistryStoreTest, DeleteRefusesSubkeysAndRootsAndInvalidatesKeys) {
    const KeyRef parent = Create(u"SOFTWARE\\Parent");
    const KeyRef child = Create(u"SOFTWARE\\Parent\\Child");
    EXPECT_EQ(store.DeleteKey(parent), STATUS_CANNOT_DELETE);
    EXPECT_EQ(store.DeleteKey(hklm), STATUS_CANNOT_DELETE);
    EXPECT_EQ(store.DeleteTree(store.Root(RegistryRoot::ClassesRoot)), STATUS_CANNOT_DELETE);
    ASSERT_EQ(store.DeleteKey(child), STATUS_SUCCESS);
    // A key that is gone answers every use with STATUS_KEY_DELETED.
    RegistryValue v;
    KeyRef k;
    EXPECT_EQ(store.QueryValue(child, u"x", &v), STATUS_KEY_DELETED);
    EXPECT_EQ(store.SetValue(child, u"x", REG_NONE, nullptr, 0), STATUS_KEY_DELETED);
    EXPECT_EQ(store.CreateKey(child, u"Sub", false, true, &k), STATUS_KEY_DELETED);
    EXPECT_EQ(store.DeleteKey(child), STATUS_KEY_DELETED);
    EXPECT_EQ(store.DeleteKey(parent), STATUS_SUCCESS);

    const KeyRef tree = Create(u"SOFTWARE\\Tree\\A\\B");
    const KeyRef treeRoot = Create(u"SOFTWARE\\Tree");
    ASSERT_EQ(store.DeleteTree(treeRoot), STATUS_SUCCESS);
    EXPECT_EQ(store.QueryValue(tree, u"x", &v), STATUS_KEY_DELETED);
    EXPECT_EQ(store.OpenKey(hklm, u"SOFTWARE\\Tree", &k), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegistryStoreTest, PathsAreCheckedAndParentsCreatedOnlyWhenAsked) {
    KeyRef k;
    EXPECT_EQ(store.CreateKey(hklm, u"SOFTWARE\\Missing\\Leaf", false, false, &k),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(store.OpenKey(hklm, u"SOFTWARE\\\\X", &k), STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(store.OpenKey(hklm, u"\\SOFTWARE", &k), STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(store.CreateKey(hklm, std::u16string(256, u'k'), false, true, &k),
              STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(store.CreateKey(hklm, std::u16string(255, u'k'), false, true, &k), STATUS_SUCCESS);
    EXPECT_EQ(store.SetValue(k, std::u16string(16384, u'v'), REG_NONE, nullptr, 0),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(store.OpenKey(hklm, u"", &k), STATUS_SUCCESS);
    EXPECT_EQ(k, hklm);
}

TEST_F(RegistryStoreTest, ViewsShareTheirTargets) {
    ASSERT_EQ(store.SetDword(RegistryRoot::ClassesRoot, u"CLSID\\{X}", u"V", 7), STATUS_SUCCESS);
    RegistryValue v;
    EXPECT_EQ(
        store.QueryValue(RegistryRoot::LocalMachine, u"SOFTWARE\\Classes\\CLSID\\{X}", u"V", &v),
        STATUS_SUCCESS);
    ASSERT_EQ(store.SetDword(RegistryRoot::CurrentUser, u"Software\\Q", u"V", 7), STATUS_SUCCESS);
    EXPECT_EQ(store.QueryValue(RegistryRoot::Users,
                               std::u16string(kCurrentUserSid) + u"\\Software\\Q", u"V", &v),
              STATUS_SUCCESS);
}

TEST_F(RegistryStoreTest, VolatileKeysAreNeverSaved) {
    KeyRef vol, k;
    ASSERT_EQ(store.CreateKey(hklm, u"SOFTWARE\\Volatile", true, false, &vol), STATUS_SUCCESS);
    EXPECT_EQ(store.CreateKey(vol, u"Stable", false, false, &k), STATUS_CHILD_MUST_BE_VOLATILE);
    ASSERT_EQ(store.CreateKey(vol, u"AlsoVolatile", true, false, &k), STATUS_SUCCESS);
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, u"SOFTWARE\\Stable", u"V", 1),
              STATUS_SUCCESS);
    const std::string text = store.ExportText();
    std::u16string decoded;
    for (std::size_t i = 2; i + 1 < text.size(); i += 2)
        decoded.push_back(char16_t(BYTE(text[i]) | (BYTE(text[i + 1]) << 8)));
    EXPECT_EQ(decoded.find(u"Volatile"), std::u16string::npos);
    EXPECT_NE(decoded.find(u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Stable]"), std::u16string::npos);
}

TEST_F(RegistryStoreTest, FlushWritesOnlyWhenChangedOrOnEveryChangeWhenAsked) {
    tests::TestFolder folder;
    const auto file = folder.Path() / "machine.reg";
    EXPECT_EQ(store.Save(), STATUS_INVALID_DEVICE_REQUEST); // no file yet
    store.SetFile(file);
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, u"SOFTWARE\\F", u"V", 1), STATUS_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(store.Dirty());
    ASSERT_EQ(store.Flush(), STATUS_SUCCESS);
    EXPECT_FALSE(store.Dirty());
    std::filesystem::remove(file);
    ASSERT_EQ(store.Flush(), STATUS_SUCCESS); // nothing changed: nothing written
    EXPECT_FALSE(std::filesystem::exists(file));

    store.SetFlush(RegistryFlush::EveryChange);
    ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, u"SOFTWARE\\F", u"W", 2), STATUS_SUCCESS);
    RegistryStore reread;
    ASSERT_EQ(reread.LoadFile(file).status, STATUS_SUCCESS);
    RegistryValue v;
    EXPECT_EQ(reread.QueryValue(RegistryRoot::LocalMachine, u"SOFTWARE\\F", u"W", &v),
              STATUS_SUCCESS);
    EXPECT_FALSE(store.Dirty());

    RegistryStore missing;
    EXPECT_EQ(missing.LoadFile(folder.Path() / "none.reg").status, STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(missing.SaveTo(folder.Path() / "no" / "such" / "dir.reg"),
              STATUS_OBJECT_PATH_NOT_FOUND);
}

TEST_F(RegistryStoreTest, KeyInfoCountsAndLastWriteTime) {
    LONGLONG now = 1000;
    store.SetClock([&] { return now; });
    const KeyRef key = Create(u"SOFTWARE\\Info");
    now = 2000;
    Create(u"SOFTWARE\\Info\\LongerName");
    const BYTE data[10] = {};
    ASSERT_EQ(store.SetValue(key, u"Value", REG_BINARY, data, sizeof data), STATUS_SUCCESS);
    RegistryKeyInfo info;
    ASSERT_EQ(store.QueryKey(key, &info), STATUS_SUCCESS);
    EXPECT_EQ(info.name, u"Info");
    EXPECT_EQ(info.lastWriteTime, 2000);
    EXPECT_EQ(info.subkeys, 1u);
    EXPECT_EQ(info.values, 1u);
    EXPECT_EQ(info.maxSubkeyNameChars, 10u);
    EXPECT_EQ(info.maxValueNameChars, 5u);
    EXPECT_EQ(info.maxValueDataBytes, 10u);
}

TEST_F(RegistryStoreTest, ConcurrentWritersAndReadersSeeWholeValues) {
    constexpr int kThreads = 4;
    constexpr int kValues = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            const std::u16string path =
                u"SOFTWARE\\Shared\\T" + std::u16string(1, char16_t(u'0' + t));
            for (int i = 0; i < kValues; ++i) {
                const std::u16string name = u"V" + platform::base::FromUtf8(std::to_string(i));
                ASSERT_EQ(store.SetDword(RegistryRoot::LocalMachine, path, name, DWORD(i)),
                          STATUS_SUCCESS);
                RegistryValue v;
                ASSERT_EQ(store.QueryValue(RegistryRoot::LocalMachine, path, name, &v),
                          STATUS_SUCCESS);
                ASSERT_EQ(v.data, (std::vector<BYTE>{BYTE(i), 0, 0, 0}));
            }
        });
    for (auto& t : threads)
        t.join();
    KeyRef shared;
    ASSERT_EQ(store.OpenKey(hklm, u"SOFTWARE\\Shared", &shared), STATUS_SUCCESS);
    EXPECT_EQ(Subkeys(store, shared).size(), std::size_t(kThreads));
    for (const auto& name : Subkeys(store, shared)) {
        KeyRef k;
        ASSERT_EQ(store.OpenKey(shared, name, &k), STATUS_SUCCESS);
        EXPECT_EQ(Values(store, k).size(), std::size_t(kValues));
    }
}

} // namespace
