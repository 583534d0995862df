// document_file_test.cpp - the document file: whole documents from two replicas that take turns, sections sealed
// in place, snapshots published in order, readers that never see a part, a failed publication.
#include "runner/report/document_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "runner/runtime/temp_dir_test_support.h"

namespace runner {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::unique_ptr<DocumentFile> created(const std::string& path, std::size_t head_room) {
  IoResult<std::unique_ptr<DocumentFile>> file = DocumentFile::create(path, head_room);
  EXPECT_TRUE(file.ok()) << file.error().debug();
  return file.ok() ? std::move(file.value()) : nullptr;
}

IoStatus publish(DocumentFile& file, std::string head, std::string opening, std::string tail) {
  IoResult<DocumentFile::Snapshot> snapshot = file.snapshot(std::move(head), std::move(opening), std::move(tail));
  if (!snapshot) return snapshot.error();
  return file.publish(snapshot.value());
}

// Sections sealed between publications reach both replicas, each in its
// turn; the path names the two replicas in turn, and only the document
// stays when the file goes.
TEST(DocumentFile, EveryPublicationIsTheWholeDocumentFromTheReplicasInTurn) {
  const testing_support::TempDir dir;
  const std::string path = dir.file("doc.xml");
  auto file = created(path, 6);
  ASSERT_TRUE(file);
  ASSERT_TRUE(publish(*file, "<d n=0", "", "</d>\n").ok());
  EXPECT_EQ(read_file(path), "<d n=0</d>\n");

  // Each round: a section with two items, published while open, then
  // sealed with its final opening; the expected document is built alongside.
  std::string sealed;
  std::set<ino_t> inodes;
  for (int round = 1; round <= 5; ++round) {
    ASSERT_TRUE(file->open_section(8).ok());
    std::string body;
    for (int item = 0; item < 2; ++item) {
      const std::string text = "<i r=" + std::to_string(round) + " k=" + std::to_string(item) + "/>";
      ASSERT_TRUE(file->write(text).ok());
      body += text;
      ASSERT_TRUE(publish(*file, "<d n=" + std::to_string(round), "<s o>", "</s></d>\n").ok());
      EXPECT_EQ(read_file(path), "<d n=" + std::to_string(round) + sealed + "<s o>   " + body + "</s></d>\n")
          << "round " << round << ", item " << item;
      inodes.insert(inode_of(path));
    }
    const std::string final_opening = "<s n=" + std::to_string(round) + ">";
    ASSERT_TRUE(file->close_section(final_opening, "</s>").ok());
    sealed += final_opening + std::string(8 - final_opening.size(), ' ') + body + "</s>";
  }
  ASSERT_TRUE(publish(*file, "<d all", "", "</d>\n").ok());
  EXPECT_EQ(read_file(path), "<d all" + sealed + "</d>\n");
  EXPECT_EQ(inodes.size(), 2u) << "two replicas take turns";
  EXPECT_NE(inode_of(dir.file(".doc.xml.replica-a")), 0u);
  EXPECT_NE(inode_of(dir.file(".doc.xml.replica-b")), 0u);
  file.reset();
  EXPECT_EQ(read_file(path), "<d all" + sealed + "</d>\n");
  EXPECT_EQ(inode_of(dir.file(".doc.xml.replica-a")), 0u) << "the hidden names go with the file";
  EXPECT_EQ(inode_of(dir.file(".doc.xml.replica-b")), 0u);
}

// A snapshot shows the document of its moment, however late it is
// published, and one older than the document out already is dropped.
TEST(DocumentFile, ASnapshotShowsItsMomentAndAnOlderOneNeverReplacesANewer) {
  const testing_support::TempDir dir;
  const std::string path = dir.file("doc.xml");
  auto file = created(path, 4);
  ASSERT_TRUE(file->open_section(4).ok());
  ASSERT_TRUE(file->write("a").ok());
  IoResult<DocumentFile::Snapshot> early = file->snapshot("<h1", "<s1", "|");
  ASSERT_TRUE(early.ok());
  ASSERT_TRUE(file->write("b").ok());
  ASSERT_TRUE(file->close_section("<S1>", ";").ok());
  ASSERT_TRUE(file->write("c").ok());
  IoResult<DocumentFile::Snapshot> late = file->snapshot("<h2", "", "|");
  ASSERT_TRUE(late.ok());
  ASSERT_TRUE(file->publish(early.value()).ok());
  EXPECT_EQ(read_file(path), "<h1 <s1 a|") << "the opening and the stream of its moment";
  ASSERT_TRUE(file->publish(late.value()).ok());
  EXPECT_EQ(read_file(path), "<h2 <S1>ab;c|") << "the sealed opening, in the other replica too";
  ASSERT_TRUE(file->publish(early.value()).ok());
  EXPECT_EQ(read_file(path), "<h2 <S1>ab;c|") << "an older snapshot is dropped";

  EXPECT_FALSE(file->snapshot("<head", "", "|").ok()) << "a head beyond its room";
  EXPECT_FALSE(file->close_section("<S>", "").ok()) << "no section is open";
  ASSERT_TRUE(file->open_section(2).ok());
  EXPECT_FALSE(file->open_section(2).ok()) << "one section at a time";
  EXPECT_FALSE(file->snapshot("", "<s2", "").ok()) << "an opening beyond its room";
}

// A reader polling the path while documents are published finds a whole
// one every time it read one document (the replica it opened did not
// change under it, which a reader holding it across two publications may
// see).
TEST(DocumentFile, AReaderNeverFindsAPartOfADocument) {
  const testing_support::TempDir dir;
  const std::string path = dir.file("doc.xml");
  auto file = created(path, 16);
  ASSERT_TRUE(publish(*file, "<d n=\"0\">", "", "</d>\n").ok());
  std::atomic<bool> done{false};
  std::size_t whole = 0;
  std::thread reader([&] {
    while (!done) {
      std::ifstream in(path, std::ios::binary);
      struct stat before {};
      ::stat(path.c_str(), &before);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      struct stat after {};
      ::stat(path.c_str(), &after);
      if (before.st_ino != after.st_ino) continue;  // published meanwhile: no telling which it read
      EXPECT_EQ(text.rfind("<d n=\"", 0), 0u) << text;
      EXPECT_TRUE(text.ends_with("</d>\n")) << text;
      EXPECT_EQ(text.find("</d>"), text.size() - 5) << text;
      ++whole;
    }
  });
  for (int n = 1; n <= 300; ++n) {
    ASSERT_TRUE(file->write("<i n=\"" + std::to_string(n) + "\"/>\n").ok());
    ASSERT_TRUE(publish(*file, "<d n=\"" + std::to_string(n) + "\">", "", "</d>\n").ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done = true;
  reader.join();
  EXPECT_GT(whole, 0u);
}

// A reader that keeps a document open keeps it as it was, however many
// publications come: its replica is left to it.
TEST(DocumentFile, ADocumentKeptOpenNeverChangesUnderItsReader) {
  const testing_support::TempDir dir;
  const std::string path = dir.file("doc.xml");
  auto file = created(path, 3);
  ASSERT_TRUE(file->write("[1]").ok());
  ASSERT_TRUE(publish(*file, "<d>", "", "</d>").ok());
  const int kept = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  for (int n = 2; n <= 4; ++n) {
    ASSERT_TRUE(file->write("[" + std::to_string(n) + "]").ok());
    ASSERT_TRUE(publish(*file, "<d>", "", "</d>").ok());
  }
  EXPECT_EQ(read_file(path), "<d>[1][2][3][4]</d>");
  char text[64] = {};
  const ssize_t n = ::pread(kept, text, sizeof text, 0);
  ::close(kept);
  EXPECT_EQ(std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0), "<d>[1]</d>");
}

TEST(DocumentFile, ALeftReplicaIsTakenOverAndAHeldOneRefused) {
  const testing_support::TempDir dir;
  const std::string path = dir.file("doc.xml");
  dir.write(".doc.xml.replica-a", "what a killed run left, longer than the new document\n");
  dir.write(".doc.xml.replica-a~", "its link in flight\n");
  auto file = created(path, 2);
  ASSERT_TRUE(file);
  ASSERT_TRUE(publish(*file, "<d", "", "/>").ok());
  EXPECT_EQ(read_file(path), "<d/>");
  EXPECT_EQ(inode_of(dir.file(".doc.xml.replica-a~")), 0u);
  // A killed run's last document is at the path and under its replica's
  // name: it stays whole until the next one replaces it.
  dir.write("killed.xml", "<the last document/>");
  ASSERT_EQ(::link(dir.file("killed.xml").c_str(), dir.file(".killed.xml.replica-a").c_str()), 0);
  auto after_kill = created(dir.file("killed.xml"), 2);
  ASSERT_TRUE(after_kill);
  EXPECT_EQ(read_file(dir.file("killed.xml")), "<the last document/>");
  ASSERT_TRUE(publish(*after_kill, "<d", "", "/>").ok());
  EXPECT_EQ(read_file(dir.file("killed.xml")), "<d/>");
  // Two documents for one path, before either published one: the second
  // finds no file to lock there, but the first one's replicas.
  auto first = created(path + ".new", 2);
  IoResult<std::unique_ptr<DocumentFile>> second = DocumentFile::create(path + ".new", 2);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().display(), "another run is writing it");
}

// After a publication fails the path keeps its document, and the file
// publishes nothing more.
TEST(DocumentFile, AFailedPublicationKeepsTheDocumentAndStopsTheFile) {
  const testing_support::TempDir dir;
  const std::string path = dir.file("doc.xml");
  auto file = created(path, 2);
  ASSERT_TRUE(publish(*file, "<a", "", "/>").ok());
  ASSERT_EQ(::unlink(dir.file(".doc.xml.replica-b").c_str()), 0);
  const IoStatus failed = publish(*file, "<b", "", "/>");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(read_file(path), "<a/>");
  EXPECT_FALSE(publish(*file, "<c", "", "/>").ok());
  EXPECT_EQ(read_file(path), "<a/>");
}

}  // namespace
}  // namespace runner
