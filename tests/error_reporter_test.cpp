/*
 * Checks the wording of error texts and box titles, and when boxes open. The wording tests compare
 * static functions against tables of inputs and expected results. The timing test swaps the shared
 * reporter's presenter for a recording one, then runs the event loop to let the deferred error box
 * through.
 */
#include "ErrorReporter.h"
#include "NamedCases.h"
#include "QtPrinters.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct FullStopCase : cases::Known<QString>
{
    QString shown;
};

using FullStopTest = cases::Test<FullStopCase>;

TEST_P(FullStopTest, AddedOnlyAfterCharactersSortingAfterTheStop)
{
    EXPECT_EQ(ErrorReporter::withFullStop(GetParam().input), GetParam().shown);
}

// The last character's code decides: '/' (0x2F) sorts just after '.' (0x2E) and gains a stop, '-'
// (0x2D) just before it and gains none.
INSTANTIATE_TEST_SUITE_P(
    Texts, FullStopTest,
    testing::Values(FullStopCase{"'abc' ist kein g\u00fcltiger Integerwert", "'abc' ist kein g\u00fcltiger Integerwert."},
                    FullStopCase{"Asynchroner Socket-Fehler 104", "Asynchroner Socket-Fehler 104."},
                    FullStopCase{"auf API 'bind'", "auf API 'bind'"},
                    FullStopCase{"das Maximum (0)", "das Maximum (0)"}, FullStopCase{"Done.", "Done."},
                    FullStopCase{"a-", "a-"}, FullStopCase{"a/", "a/."}, FullStopCase{"", ""}));

TEST(ErrorReporterTest, TitleIsTheProgramNameWithTheRestInLowerCase)
{
    // Directory and last extension are dropped, then the rest is lowered: Console.Test.bin becomes
    // Console.Test, then Console.test. The first character keeps its case.
    const struct
    {
        QString path;
        QString title;
    } cases[] = {
        {"/usr/bin/mirad-ascii-server", "mirad-ascii-server"},
        {"C:/Tools/Project1.exe", "Project1"},
        {"/opt/MIRAD/ASCIISERVER", "Asciiserver"},
        {"build/Console.Test.bin", "Console.test"},
        {"/usr/bin/\u00c9CRAN", "\u00c9cran"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ErrorReporter::titleFor(c.path), c.title) << c.path.toStdString();
}

// Records the boxes for as long as it lives; the reporter shows real boxes
// again however the test ends.
struct PresenterSet
{
    explicit PresenterSet(ErrorReporter::Presenter presenter)
    {
        ErrorReporter::instance().setPresenter(std::move(presenter));
    }
    ~PresenterSet() { ErrorReporter::instance().setPresenter({}); }
    // A copy's destructor would clear the presenter while the original still records.
    PresenterSet(const PresenterSet &) = delete;
    PresenterSet &operator=(const PresenterSet &) = delete;
};

TEST(ErrorReporterTest, ErrorBoxOpensAfterTheHandlerReturnsAndMessagesAtOnce)
{
    // Declared before the guard, so it outlives the presenter that refers to it.
    std::vector<std::pair<ErrorReporter::Box, QString>> shown;
    const PresenterSet recording(
        [&](ErrorReporter::Box box, const QString &, const QString &text) { shown.emplace_back(box, text); });

    ErrorReporter::instance().reportError("Broken");
    // No events have run yet, so the message below overtakes this error.
    EXPECT_TRUE(shown.empty());
    ErrorReporter::instance().showMessage("No local port!");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::make_pair(ErrorReporter::Box::Message, QString("No local port!")));

    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, 5000));
    EXPECT_EQ(shown[1], std::make_pair(ErrorReporter::Box::Error, QString("Broken.")));
}

} // namespace
