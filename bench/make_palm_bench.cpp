// make-palm-bench: writes a synthetic Palm desktop folder of a chosen size
// for the conversion benchmark, through the project's table engine:
//
//   make-palm-bench --books N --pages P [--page-bytes B] [--seed S] FOLDER
//
// One Palm user "Bench User" with N books of P pages each. Page texts are
// about B bytes (default 1024); every 97th page is 32 times longer, and
// every 50th page record is left out of its book's page map, as in real
// notebooks. Page names are made of a small vocabulary, so several pages
// of a book can share a word but never a whole name. The same arguments
// always give the same bytes (fixed seed and clock).
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/table_engine.h"
#include "tools/palm_sample.h"

namespace {

const char* const kWords[] = {"Garden", "Recipes", "Meeting", "Travel", "Ideas",   "Books",  "Music",
                              "Budget", "Health",  "Friends", "Work",   "Journal", "Spring", "Winter",
                              "Notes",  "Plans",   "Letters", "Dreams", "Tools",   "Places"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

// A small, fixed pseudo-random sequence (64-bit linear congruential).
class Sequence {
 public:
  explicit Sequence(uint64_t seed) : state_(seed * 2862933555777941757ULL + 3037000493ULL) {}
  uint32_t next(uint32_t bound) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>((state_ >> 33) % bound);
  }

 private:
  uint64_t state_;
};

bool number(const char* text, uint64_t& out) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') return false;
  out = value;
  return true;
}

int usage() {
  std::cerr << "Usage: make-palm-bench --books N --pages P [--page-bytes B] [--seed S] FOLDER\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t books = 0, pages = 0, pageBytes = 1024, seed = 1;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    uint64_t* target = arg == "--books"        ? &books
                       : arg == "--pages"      ? &pages
                       : arg == "--page-bytes" ? &pageBytes
                       : arg == "--seed"       ? &seed
                                               : nullptr;
    if (target != nullptr) {
      if (i + 1 >= argc || !number(argv[++i], *target)) return usage();
    } else if (folder.empty() && arg.rfind("--", 0) != 0) {
      folder = arg;
    } else {
      return usage();
    }
  }
  if (folder.empty() || books == 0 || pages == 0 || pageBytes < 64 || books > 100000 || pages > 100000) {
    return usage();
  }

  Sequence random(seed);
  palm_sample::Sample sample;
  palm_sample::User user;
  user.name = "Bench User";
  for (uint64_t b = 0; b < books; ++b) {
    palm_sample::Book book;
    book.id = "ty-pcBook" + std::to_string(b + 1);
    book.title = std::string(kWords[random.next(kWordCount)]) + " " + std::to_string(b + 1);
    for (uint64_t p = 0; p < pages; ++p) {
      palm_sample::Page page;
      page.id = static_cast<int32_t>(10 + p);
      page.name = p == 0 ? "Home"
                         : std::string(kWords[random.next(kWordCount)]) + " " +
                               kWords[random.next(kWordCount)] + " " + std::to_string(p);
      page.lines = {"See [[Home]] and [[" + std::string(kWords[random.next(kWordCount)]) + "]]."};
      const uint64_t bytes = (p % 97 == 96) ? pageBytes * 32 : pageBytes;
      page.fillTo = static_cast<uint32_t>(bytes + random.next(static_cast<uint32_t>(pageBytes / 4 + 1)));
      page.mapped = p % 50 != 49;
      book.pages.push_back(std::move(page));
    }
    user.books.push_back(std::move(book));
  }
  sample.users.push_back(std::move(user));

  palm_sample::FixedClockEnv env(platform::Env::system());
  std::unique_ptr<platform::TableEngine> engine = platform::makeTableEngine(env);
  const uint32_t rc = palm_sample::write(env, *engine, sample, folder);
  if (rc != 0) {
    std::cerr << "make-palm-bench: writing " << folder << " failed with code " << rc << "\n";
    return 1;
  }
  return 0;
}
