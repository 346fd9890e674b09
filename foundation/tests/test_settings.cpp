/*
 * Checks the behaviour settings stores share across file formats: escaping of text, creation by
 * kind, reporting of errors and the guards around keys and batches. A guard holds the store's lock
 * from opening to closing, and a key that closes outside a batch saves the changes. The guard
 * tests make a step fail and then use the store from a second thread. That thread is essential,
 * since one thread can nest a key in a batch and so could get in again even with the lock still
 * held.
 */
#include "test_settings_support.h"

#include "zvAtomicFile.h"
#include "zvDispatcher.h"
#include "zvLog.h"
#include "zvSettings.h"
#include "zvTestBoxes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

using namespace settings_test;

TEST(SettingsEscaping, EscapesWhatAFileCannotHoldAndReadsItBack) {
    struct Case {
        std::string text, escaped;
    };
    // A percent sign is escaped only where two hex digits follow it, since only there would
    // reading back change the text. The rows with an explicit length need it: a plain literal
    // would end at the NUL in "nul\0in".
    const Case cases[] = {
        {"plain text", "plain text"},
        {"line one\r\nline two", "line one%0D%0Aline two"},
        {"say \"hi\" <b>", "say %22hi%22 %3Cb%3E"},
        {"%41", "%2541"},     // would read back as "A" unescaped
        {"%4", "%4"},         // fewer than two hex digits: unchanged
        {"100%", "100%"},     // at the end: unchanged
        {"%zz %a", "%zz %a"}, // not hex digits
        {"%fF", "%25fF"},     // either case of hex digits
        {std::string("\x01\x1F\t", 3), "%01%1F%09"},
        {std::string("nul\0in", 6), "nul%00in"},
        // Well-formed UTF-8 passes; every byte outside it is escaped.
        {"\xC3\xA4\x7F\xFF", "\xC3\xA4\x7F%FF"},
        {"caf\xE9", "caf%E9"},                                              // a Latin-1 name
        {"\xF0\x9F\x98\x80 \xE2\x82\xAC", "\xF0\x9F\x98\x80 \xE2\x82\xAC"}, // four and three bytes
        {"\xE2\x82", "%E2%82"},                                             // cut short
        {"\xC0\xAF", "%C0%AF"},                                             // overlong
        {"\xED\xA0\x80", "%ED%A0%80"},                                      // a surrogate
        {"\xEF\xBF\xBF", "%EF%BF%BF"},                                      // U+FFFF, no XML character
        {"\x80\xC3\xA4", "%80\xC3\xA4"},                                    // a stray continuation byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(EscapeSettingsText(c.text), c.escaped);
        EXPECT_EQ(UnescapeSettingsText(EscapeSettingsText(c.text)), c.text);
    }
    // Unescaping alone: a % without two hex digits is copied.
    EXPECT_EQ(UnescapeSettingsText("%41%4g%"), "A%4g%");
}

TEST(SettingsFactory, KindsAsNumbered) {
    TTempFolder dir{"zv-settings"};
    // Kinds that give no store fail in two ways: ssNone and 0 throw, while 4 and -1 return null. A
    // caller that takes the number from outside has to handle both.
    EXPECT_THROW(CreateSettingsStore(ssNone, "x"), ESettingsError);
    try {
        CreateSettingsStore(0, "x");
    } catch (const ESettingsError& e) {
        EXPECT_STREQ(e.what(), "Unable to create settings handler");
    }
    EXPECT_EQ(CreateSettingsStore(4, "x"), nullptr);
    EXPECT_EQ(CreateSettingsStore(-1, "x"), nullptr);
    // The folder is still empty here, so creating a store does not need its file to exist.
    EXPECT_NE(CreateSettingsStore(ssIni, dir / "a.ini"), nullptr);
    EXPECT_NE(CreateSettingsStore(ssXML, dir / "a.xml"), nullptr);
    EXPECT_NE(CreateSettingsStore(ssRegistry, "\\Software\\Tresswick Software\\Zorvane"), nullptr);

    // The pointer returned is the global one, not a second store, so g must not be used once
    // FreeGlobalSettings has run.
    TZVSettings* g = InitGlobalSettings(ssIni, dir / "g.ini");
    EXPECT_EQ(g, GlobalSettings);
    EXPECT_NE(g, nullptr);
    FreeGlobalSettings();
    EXPECT_EQ(GlobalSettings, nullptr);
}

namespace {

class SettingsErrorReport : public ::testing::Test {
protected:
    // Stands in for the message boxes and counts them. It is built anew for each test, so the
    // counts start from nothing.
    TSettingsErrorBoxes presenter;
};

} // namespace

TEST_F(SettingsErrorReport, TwoWriteErrorsInOneRunShowOneBox) {
    TTempFolder dir{"zv-settings"};
    // A file where the store's folder should be: every save fails, also for root.
    WriteFileAtomically(dir / "blocker", "x");
    auto store = CreateSettingsStore(ssIni, dir / "blocker/ZV2.ini");
    for (int i = 0; i < 2; ++i) {
        try {
            // The guard lives inside the try block, so it is already destroyed when the handler
            // reports. Had its destructor reported the same failure again, the count of boxes
            // would still have to stay at one.
            TSettingsKeyGuard key(*store, "\\Settings");
            store->WriteInteger("MRUSize", 9);
            key.Close();
            ADD_FAILURE() << "saving should fail";
        } catch (const std::exception& e) {
            ReportSettingsError(e);
        }
    }
    EXPECT_EQ(presenter.shows, 1);
    EXPECT_EQ(presenter.LastCaption(), "Error writing settings");
    EXPECT_NE(presenter.LastText().find("blocker"), std::string::npos);
}

TEST_F(SettingsErrorReport, GuardLeftWithoutCloseReportsTheSaveFailureAndLeavesTheLock) {
    TTempFolder dir{"zv-settings"};
    WriteFileAtomically(dir / "blocker", "x");
    auto store = CreateSettingsStore(ssXML, dir / "blocker/ZV2.xml");
    {
        TSettingsKeyGuard key(*store, "\\Settings");
        // The write itself goes through; the failure comes when the guard saves at the end of the
        // block. With no Close() to throw from, the destructor reports it to the presenter
        // instead.
        store->WriteBool("AllowMultiInstances", true);
    } // the destructor must not throw
    EXPECT_EQ(presenter.shows, 1);
    // The lock was left: another thread gets in at once.
    auto other = std::async(std::launch::async, [&] {
        TSettingsKeyGuard key(*store, "\\Other");
        return true;
    });
    // The task must be launched with std::launch::async: a deferred one would never become ready
    // here and would run on this thread in get().
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(other.get());
}

TEST(SettingsGuards, AnExceptionInsideAKeyOrBatchLeavesTheLock) {
    TTempFolder dir{"zv-settings"};
    auto store = CreateSettingsStore(ssXML, dir / "ZV2.xml");
    try {
        TSettingsBatchGuard batch(*store);
        TSettingsKeyGuard key(*store, "\\Settings");
        store->WriteInteger("A", 1);
        // Reading a missing value without a default throws. The guards then unwind in reverse
        // order, the key first and then the batch, whose end does the saving.
        store->ReadInteger("Missing"); // throws
    } catch (const ESettingsError&) {
    }
    // The batch ended and saved on the way out; another thread can work.
    auto other = std::async(std::launch::async, [&] {
        TSettingsKeyGuard key(*store, "\\Settings");
        return store->ReadInteger("A");
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The value written before the exception is kept: leaving by an exception does not roll
    // anything back.
    EXPECT_EQ(other.get(), 1);
    // The other thread may have been answered from memory, so the file itself is checked as well.
    EXPECT_NE(ReadWholeFile(dir / "ZV2.xml").find("int_val"), std::string::npos);
}

TEST(SettingsGuards, OpenKeyThatFailsLeavesTheLock) {
    TTempFolder dir{"zv-settings"};
    // The elements are never closed, so the file cannot be parsed and each attempt to open it
    // fails.
    WriteFileAtomically(dir / "ZV2.xml", "<zv_settings><preferences>");
    auto store = CreateSettingsStore(ssXML, dir / "ZV2.xml");
    // When the constructor throws, no destructor runs, so the lock has to be given back before the
    // exception leaves. The extra parentheses keep the comma inside the braces from splitting the
    // macro's arguments.
    EXPECT_THROW((TSettingsKeyGuard{*store, "\\Settings"}), ESettingsError);
    EXPECT_THROW(TSettingsBatchGuard{*store}, ESettingsError);
    auto other = std::async(std::launch::async, [&] {
        try {
            // The same parse error is expected here. Getting as far as that exception proves that
            // the thread was not stopped at the lock.
            store->OpenKey("\\Settings");
        } catch (const ESettingsError&) {
            return true;
        }
        return false;
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(other.get());
}
