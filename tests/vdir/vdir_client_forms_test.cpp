/*
 * Runs each form of a shared table through a store on disk: the form's text is planted as an item
 * file, loaded and checked, saved under a new subject, then searched as raw text and loaded once
 * more through a fresh store.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_forms.h"
#include "vdir_fixture.h"

// The folder store reads what other programs write as they meant it, and keeps on a save what it
// does not manage.
namespace ferrymark::stores::vdir::testing {
namespace {

using memory::ItemKind;
using stores::testing::ClientForm;
using stores::testing::ClientForms;
using ::testing::HasSubstr;
using ::testing::Not;

class ClientFormsTest : public VdirTest {
 protected:
  fs::path FolderOf(ItemKind kind) const {
    return kind == ItemKind::Task ? TasksFolder() : CalendarFolder();
  }
};

TEST_F(ClientFormsTest, ReadAsMeantAndKeptOnSave) {
  for (const ClientForm& form : ClientForms()) {
    SCOPED_TRACE(form.name);
    // Each form starts without the files, status or cache that the form before it left.
    fs::remove_all(StoreFolder());
    {
      auto store = NewStore();
      Session makesTheFolders(*store);
    }
    const fs::path file = FolderOf(form.kind) / "item.ics";
    WriteFile(file, form.text);

    {
      auto store = NewStore();
      Session session(*store);
      const auto loaded = Loaded(*store, form.kind);
      ASSERT_EQ(loaded.size(), 1u);
      form.shows(loaded[0]);
      std::shared_ptr<outlook::OutlookItem> item;
      if (form.kind == ItemKind::Task) {
        item = store->Items().TaskItems().at(0);
      } else {
        item = store->Items().Appointments().at(0);
      }
      item->SetSubject("Saved by Ferrymark");
      item->Save();
      // Puts the save in its file; the end of the block then closes the session, so that the one
      // below can open the store.
      session.Commit();
    }

    const std::string text = ReadFile(file);
    EXPECT_THAT(text, HasSubstr("\r\nSUMMARY:Saved by Ferrymark\r\n"));
    // Line breaks on both sides demand the whole line unchanged, while a dropped entry is matched
    // by its start alone, whatever follows.
    for (const auto& line : form.kept) EXPECT_THAT(text, HasSubstr("\r\n" + line + "\r\n"));
    for (const auto& start : form.dropped) EXPECT_THAT(text, Not(HasSubstr("\r\n" + start)));

    auto store = NewStore();
    Session session(*store);
    const auto again = Loaded(*store, form.kind);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].subject, "Saved by Ferrymark");
    form.shows(again[0]);
  }
}

}  // namespace
}  // namespace ferrymark::stores::vdir::testing
