// What a store's iterators give, as lists: every book and every page record
// of a book (deleted ones included), in the store's own order. Each reset and
// each step is expected to answer 0; a failing one fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wiki/datasource_new/core_types.h"
#include "wiki/datasource_new/datasource.h"

namespace testing_support {

inline std::vector<std::string> listedBooks(DataSourceSync& sync) {
  std::vector<std::string> books;
  EXPECT_EQ(0u, sync.resetBookIterator());
  for (;;) {
    std::string book;
    bool found = false;
    EXPECT_EQ(0u, sync.nextBook(book, found));
    if (!found) return books;
    books.push_back(book);
  }
}

inline std::vector<PageId> listedPages(DataSourceSync& sync, const std::string& book) {
  std::vector<PageId> pages;
  EXPECT_EQ(0u, sync.resetPageIterator(book));
  for (;;) {
    PageId page = 0;
    bool found = false;
    EXPECT_EQ(0u, sync.nextPage(book, page, found));
    if (!found) return pages;
    pages.push_back(page);
  }
}

}  // namespace testing_support
