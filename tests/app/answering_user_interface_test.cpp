// The command line's answers over the real driver and the sample Palm users
// (Alice Baker, Bob Smith): one row per set of preset answers, with what the
// person is still asked (the scripted inner interface), how each pass ends,
// which libraries are made or replaced, and which listed users were missed.
#include "app/answering_user_interface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/upgrade_dialogs.h"
#include "app/upgrade_driver.h"
#include "platform/env.h"
#include "platform/palm_user_directory.h"
#include "platform/path_rules.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_folder.h"
#include "wiki/datasource_new/data_locations.h"

namespace {

namespace fs = std::filesystem;
using platform::Env;
using testing_support::ScriptedUserInterface;
using testing_support::TempFolder;
using testing_support::UiEvent;

// Runs the upgrade with an AnsweringUserInterface placed between the driver and a scripted person,
// then compares what got through to the person with what the presets should have answered. The
// table test works on a temporary copy of the sample users, converts them beforehand where a row
// needs existing libraries, and checks the pass ends, the recorded events, the library files and
// the notes. The last test needs no driver: it sends one message box straight to the interface and
// looks at the form in which it arrives.
const char* const kAlice = "Alice Baker";
const char* const kBob = "Bob Smith";

// One row of the table. The rows fill it by position, so a field added or moved here must be added
// or moved in each row too.
struct AnswerCase {
  const char* name;
  bool librariesExist;  // both users were converted before the run
  PresetAnswers answers;
  std::vector<std::string> script;  // what the person answers to what still reaches them
  // Expected.
  std::vector<PassEnd> ends;
  // Only list choices and Yes/No boxes count as questions; summaries and other boxes are left out.
  std::vector<std::string> asked;    // titles of the questions that reached the person, in order
  std::vector<std::string> written;  // users whose library this run made or replaced, in order
  // Listed users that the run did not find, as missedUsers() reports them.
  std::vector<std::string> missed;
};

PresetAnswers preset(std::vector<std::string> users, bool overwrite, bool yes) {
  PresetAnswers a;
  a.users = std::move(users);
  a.overwrite = overwrite;
  a.yes = yes;
  return a;
}

// Holds the driver of the latest run, so that its pass ends and error flag can be read once run()
// has returned.
class AnsweringUserInterfaceTest : public ::testing::Test {
 protected:
  std::string libraryFile(const TempFolder& dir, const std::string& user) const {
    return dir / ("data/tessary/" + user + "/My Collection/Library.txt");
  }
  // Runs the driver to its end over the Palm users in dir and hands it out through out. The
  // fixture owns it: the next call destroys it, so a pointer from an earlier run must not be used
  // after that.
  void run(const TempFolder& dir, platform::UserInterface& ui, UpgradeDriver*& out) {
    platform::FolderPalmUserDirectory users(Env::system(), dir / "palm");
    DataLocations locations;
    // Sends the libraries below the temporary folder, where libraryFile looks for them.
    locations.setApplicationDataFolderOverride(dir / "data");
    driver_ = std::make_unique<UpgradeDriver>(Env::system(), users, ui, locations);
    driver_->run();
    out = driver_.get();
  }
  std::unique_ptr<UpgradeDriver> driver_;
};

TEST_F(AnsweringUserInterfaceTest, EachPresetAnswersItsQuestionAndTheRestIsAsked) {
  const std::string more = kFinishedUserTitle;
  const std::string exists = kDataExistsTitle;
  const std::string list = kChooseUserCaption;
  // The ends show which question closed a run. After a finished user the question whether to go on
  // is answered from the users still listed, so one listed user ends with kFinishedMore alone. A
  // declined overwrite leads back to the list instead, and a list that is used up, or a name that
  // is not there, ends the run with kCancelled.
  const std::vector<AnswerCase> cases = {
      {"users in the order given, nothing asked",
       false,
       preset({kBob, kAlice}, false, false),
       {},
       {PassEnd::kFinishedMore, PassEnd::kFinishedMore},
       {},
       {kBob, kAlice},
       {}},
      {"one listed user: the run stops after it",
       false,
       preset({kAlice}, false, false),
       {},
       {PassEnd::kFinishedMore},
       {},
       {kAlice},
       {}},
      {"libraries found and no --overwrite: both kept, then the list is used up",
       true,
       preset({kAlice, kBob}, false, false),
       {},
       {PassEnd::kOverwriteDeclined, PassEnd::kOverwriteDeclined, PassEnd::kCancelled},
       {},
       {},
       {}},
      {"libraries found with --overwrite: replaced",
       true,
       preset({kBob, kAlice}, true, true),
       {},
       {PassEnd::kFinishedMore, PassEnd::kFinishedMore},
       {},
       {kBob, kAlice},
       {}},
      {"--yes alone: the person picks users, is not asked to go on, and cancels",
       false,
       preset({}, false, true),
       {"2", "1", "cancel"},
       {PassEnd::kFinishedMore, PassEnd::kFinishedMore, PassEnd::kCancelled},
       {list, list, list},
       {kBob, kAlice},
       {}},
      {"--yes alone with a library found: not replaced, and not asked",
       true,
       preset({}, false, true),
       {"1", "cancel"},
       {PassEnd::kOverwriteDeclined, PassEnd::kCancelled},
       {list, list},
       {},
       {}},
      {"--overwrite alone: replaced without asking; going on is asked",
       true,
       preset({}, true, false),
       {"1", "no"},
       {PassEnd::kFinishedMore},
       {list, more},
       {kAlice},
       {}},
      {"no preset: every question reaches the person",
       true,
       preset({}, false, false),
       {"2", "no", "1", "yes", "no"},
       {PassEnd::kOverwriteDeclined, PassEnd::kFinishedMore},
       {list, exists, list, exists, more},
       {kAlice},
       {}},
      {"a listed user that is not there is missed, the others converted",
       false,
       preset({kAlice, "Zed"}, false, false),
       {},
       {PassEnd::kFinishedMore, PassEnd::kCancelled},
       {},
       {kAlice},
       {"Zed"}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so no library of an earlier row can raise the overwrite question.
    TempFolder dir;
    testing_support::copyTree(std::string(TESSARY_SAMPLES) + "/palm", dir / "palm");
    std::map<std::string, std::string> before;
    if (c.librariesExist) {
      // Converts both users by hand: Alice, go on, Bob, stop. No library exists yet, so no
      // overwrite question comes between these answers.
      ScriptedUserInterface first({"1", "yes", "2", "no"});
      UpgradeDriver* driver = nullptr;
      run(dir, first, driver);
      // Stops the whole test: without both libraries in place the comparisons below would mean
      // nothing.
      ASSERT_FALSE(driver->anyErrorBox());
      for (const char* user : {kAlice, kBob})
        before[user] = testing_support::readFileBytes(libraryFile(dir, user));
    }

    ScriptedUserInterface person(c.script);
    std::ostringstream notes;
    AnsweringUserInterface ui(person, c.answers, notes);
    UpgradeDriver* driver = nullptr;
    run(dir, ui, driver);

    EXPECT_EQ(driver->passEnds(), c.ends);
    // An answer left over means that a question meant for the person was answered by a preset or
    // never asked.
    EXPECT_EQ(person.unusedAnswers(), 0u);
    EXPECT_FALSE(person.exhausted());
    std::vector<std::string> asked;
    for (const UiEvent& event : person.events()) {
      if (event.kind == UiEvent::kChooseList) asked.push_back(event.title);
      // The low four bits of the flags hold the kind of buttons; the other bits must not take part
      // in the comparison.
      if (event.kind == UiEvent::kMessageBox && (event.flags & 0xF) == platform::kMbYesNo) {
        asked.push_back(event.title);
      }
    }
    EXPECT_EQ(asked, c.asked);
    // The order in which libraries were written is the order of the
    // summary lines, each naming its library folder in the system's form.
    const std::string sep(1, platform::paths::kSeparator);
    std::vector<std::string> written;
    for (const UiEvent& event : person.events()) {
      // Messages can arrive as summaries too, so the folder name below, not the kind of event,
      // decides whether a library was written.
      if (event.kind != UiEvent::kSummary) continue;
      for (const char* user : {kAlice, kBob}) {
        // The separators on both sides make the user's name match as a whole folder name.
        if (event.text.find(sep + "tessary" + sep + user + sep + "My Collection") != std::string::npos) {
          written.push_back(user);
        }
      }
    }
    EXPECT_EQ(written, c.written);
    for (const char* user : {kAlice, kBob}) {
      const bool wasWritten = std::find(c.written.begin(), c.written.end(), user) != c.written.end();
      const std::string file = libraryFile(dir, user);
      if (c.librariesExist) {
        // Checks both directions: a replaced library must differ from the bytes saved before the
        // run, and a kept one must be identical to them.
        EXPECT_EQ(testing_support::readFileBytes(file) != before[user], wasWritten) << user;
      } else {
        // With no earlier library, the file exists exactly when this run wrote it.
        EXPECT_EQ(fs::exists(file), wasWritten) << user;
      }
    }
    EXPECT_EQ(ui.missedUsers(), c.missed);
    // Every question answered here is in the notes with its answer.
    const std::string noted = notes.str();
    // Only the first listed user is looked up, and rows without a list have no users[0] to read.
    if (!c.answers.users.empty()) {
      EXPECT_NE(noted.find(std::string(kChooseUserCaption) + "\nAnswered: " + c.answers.users[0] + "\n"),
                std::string::npos)
          << noted;
    }
    // Without presets the person answers the overwrite question, so no note is expected. With them
    // it is Yes only under overwrite: yes alone gives No.
    if (c.librariesExist && c.answers.any()) {
      EXPECT_NE(noted.find("Answered: " + std::string(c.answers.overwrite ? "Yes" : "No")), std::string::npos)
          << noted;
    }
  }
}

// A run without questions shows each message box's text and goes on: no
// "Press Enter" waits for a key no one presses. With no preset answers the
// box reaches the person.
TEST(AnsweringUserInterfaceBoxes, AnUnattendedRunShowsMessagesWithoutWaiting) {
  // One set of presets, and whether a plain message box is still passed on as a box.
  struct Case {
    const char* name;
    PresetAnswers answers;
    bool reachesThePerson;
  };
  const Case cases[] = {
      {"--all-users style preset", preset({kAlice}, false, false), false},
      {"--yes", preset({}, false, true), false},
      {"--overwrite", preset({}, true, false), false},
      {"no preset", preset({}, false, false), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUserInterface person({""});
    std::ostringstream notes;
    AnsweringUserInterface ui(person, c.answers, notes);
    // The caller gets kIdOk in each row, whether or not the person saw a box to confirm.
    EXPECT_EQ(ui.messageBox("(Error:12)There was a problem.", "Could not read data", 0x1010),
              platform::kIdOk);
    // Must hold before the first event is read below; it also rules out a message shown twice.
    ASSERT_EQ(person.events().size(), 1u);
    const UiEvent& shown = person.events()[0];
    if (c.reachesThePerson) {
      EXPECT_EQ(shown.kind, UiEvent::kMessageBox);
    } else {
      EXPECT_EQ(shown.kind, UiEvent::kSummary);
      // A summary carries a single text, so the box's title is put on a line of its own above the
      // message.
      EXPECT_EQ(shown.text, "\n[Error] Could not read data\n(Error:12)There was a problem.");
    }
  }
}

}  // namespace
