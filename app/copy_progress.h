// The observers of the conversion's copy: the progress line, which shows
// each book's title and the page totals of the plan, and the repair of each
// book's page map as the copy reaches it. Neither changes what is copied.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/conversion_plan.h"
#include "app/upgrade_checks.h"
#include "platform/user_interface.h"
#include "wiki/datasource_new/datasource_merge_manager.h"

// Shows the copy engine's progress on the UI, with each book's title and
// the page totals worked out before the copy; changes nothing in the copy.
class ProgressLine : public CopyProgressObserver {
 public:
  // books outlives this.
  ProgressLine(platform::UserInterface& ui, const std::vector<BookPlan>& books) : ui_(ui) {
    for (const BookPlan& book : books) {
      books_[book.id] = &book;
      libraryPages_ += book.pages;
    }
  }

  void bookStarted(const std::string& book, uint32_t bookNumber, uint32_t bookCount) override {
    start(book);
    progress_.bookNumber = bookNumber;
    progress_.bookCount = bookCount;
    ui_.showCopyProgress(progress_);
  }
  bool stopRequested() override { return ui_.stopRequested(); }
  void pageCopied(const std::string& book, PageId /*page*/, size_t /*bytes*/) override {
    if (book != progress_.book) start(book);
    ++progress_.pagesDone;
    ++progress_.libraryPagesDone;
    ui_.showCopyProgress(progress_);
  }

 private:
  // A new book: its title and total; the library's count goes on.
  void start(const std::string& book) {
    const auto known = books_.find(book);
    progress_.book = book;
    progress_.bookNumber = progress_.bookCount = 0;
    progress_.pagesDone = 0;
    progress_.title = known == books_.end() ? std::string() : known->second->title;
    progress_.bookPages = known == books_.end() ? 0 : known->second->pages;
    progress_.libraryPages = libraryPages_;
  }

  platform::UserInterface& ui_;
  std::map<std::string, const BookPlan*> books_;
  uint32_t libraryPages_ = 0;
  platform::CopyProgress progress_;
};

// Repairs each book's page map as the copy reaches it, before anything of
// the book is read; a repair that fails asks the copy to stop. Otherwise it
// is the progress line.
class RepairAsCopied : public CopyProgressObserver {
 public:
  RepairAsCopied(CopyProgressObserver& progress, PageMapRewriter& rewriter)
      : progress_(progress), rewriter_(rewriter) {}

  void bookStarted(const std::string& book, uint32_t bookNumber, uint32_t bookCount) override {
    // A failure is kept by the rewriter, and stops the copy below.
    (void)rewriter_.rewrite(book);
    progress_.bookStarted(book, bookNumber, bookCount);
  }
  bool stopRequested() override { return rewriter_.failed() || progress_.stopRequested(); }
  void pageCopied(const std::string& book, PageId page, size_t bytes) override {
    progress_.pageCopied(book, page, bytes);
  }

 private:
  CopyProgressObserver& progress_;
  PageMapRewriter& rewriter_;
};
