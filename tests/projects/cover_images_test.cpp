/*
 * Tests the cover-image commands of a project: copying a chosen JPEG or PNG into the project's
 * "assets/covers" folder, answering a stored cover as a data URL for preview, and picking a cover
 * through the dialog backend. It also tests the Base64 helpers that the data URL is built from.
 * Copy checks that the source exists and has an accepted type before it looks at the project path,
 * then writes "cover" plus the lower-cased extension. Preview trims and vets a project-relative
 * path, checks type and size, and types the URL by the extension. The last tests drive the same
 * commands by name through the command router.
 */
#include "projects/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/command_invoke.hpp"
#include "projects/data_url.hpp"
#include "platform/scripted_dialogs.hpp"
#include "support/temp_dir.hpp"

namespace talmosk::projects {
namespace cover_images_test {

namespace fs = std::filesystem;
using talmosk::testing::read_file;
using talmosk::testing::write_file;

// The smallest headers libmagic recognises as each image type.
const std::string kPng("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90wS\xde",
                       33);
// The explicit length keeps the embedded zero bytes, which a constructor reading up to the first
// NUL would cut off.
const std::string kJpeg("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);

// Builds the expected copy reply. Success is true exactly when no error is given, and a missing
// path or error becomes null.
core::Json copy_reply(std::optional<std::string> relative, std::optional<std::string> error) {
  return {{"success", !error}, {"relativePath", relative ? core::Json(*relative) : core::Json(nullptr)},
          {"error", error ? core::Json(*error) : core::Json(nullptr)}};
}

// Fixture with a project folder "book" and a separate "pictures" folder beside it, so every source
// file lies outside the project.
class CoverImagesTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so dir_ must stay above the two paths built from
  // it.
  talmosk::testing::TempDir dir_;
  fs::path project_ = dir_ / "book";
  fs::path outside_ = dir_ / "pictures";

  void SetUp() override { fs::create_directories(project_); }

  // Writes the bytes into the pictures folder and returns the path for copy to read.
  fs::path source(const std::string& name, const std::string& bytes) {
    write_file(outside_ / name, bytes);
    return outside_ / name;
  }
  core::Json copy(const fs::path& from) { return core::Json(copy_project_cover_image(project_.string(), from)); }
  core::Json preview(std::string_view relative) {
    return core::Json(read_project_cover_preview(project_.string(), relative));
  }
};

TEST_F(CoverImagesTest, CopyStoresTheCoverUnderItsLowerCaseExtensionAndKeepsOtherTypes) {
  // The source's base name is discarded, and ".JPG" is stored as ".jpg".
  EXPECT_EQ(copy(source("Front.JPG", kJpeg)), copy_reply("assets/covers/cover.jpg", std::nullopt));
  EXPECT_EQ(read_file(project_ / "assets/covers/cover.jpg"), kJpeg);
  EXPECT_EQ(copy(source("back.png", kPng)), copy_reply("assets/covers/cover.png", std::nullopt));
  // Storing a PNG leaves the JPEG in place, since each extension gets its own file.
  EXPECT_TRUE(fs::exists(project_ / "assets/covers/cover.jpg"));
  EXPECT_TRUE(fs::exists(project_ / "assets/covers/cover.png"));
  // A new cover of the same type replaces the old one.
  const std::string other_jpeg = kJpeg + "more";
  // ".jpeg" is kept as written rather than folded into ".jpg", so it gets a third file.
  EXPECT_EQ(copy(source("new.jpeg", other_jpeg)), copy_reply("assets/covers/cover.jpeg", std::nullopt));
  EXPECT_EQ(copy(source("newer.jpeg", kJpeg)), copy_reply("assets/covers/cover.jpeg", std::nullopt));
  // The second ".jpeg" source is shorter than the first. Reading back exactly kJpeg shows the old
  // file was replaced, not kept or appended to.
  EXPECT_EQ(read_file(project_ / "assets/covers/cover.jpeg"), kJpeg);
}

// A project folder may arrive with a link at the cover's name: one that
// leads to a file outside is refused by the path guard, and one that leads
// nowhere is replaced by the cover; neither is written through.
TEST_F(CoverImagesTest, ALinkAtTheCoversNameIsNeverWrittenThrough) {
  fs::create_directories(project_ / "assets/covers");
  const fs::path cover = project_ / "assets/covers/cover.png";
  write_file(dir_ / "victim.png", "the victim's own bytes");
  // The cover's name is a link to a file beside the project, outside it.
  fs::create_symlink(dir_ / "victim.png", cover);
  EXPECT_EQ(copy(source("front.png", kPng)), copy_reply(std::nullopt, "relative path escapes project folder"));
  EXPECT_EQ(read_file(dir_ / "victim.png"), "the victim's own bytes");

  // The second round uses a link whose target does not exist.
  fs::remove(cover);
  fs::create_symlink(dir_ / "gone.png", cover);
  EXPECT_EQ(copy(source("front.png", kPng)), copy_reply("assets/covers/cover.png", std::nullopt));
  // The link itself was replaced by a regular file holding the PNG, and nothing was created at the
  // link's target.
  EXPECT_FALSE(fs::is_symlink(cover));
  EXPECT_EQ(read_file(cover), kPng);
  EXPECT_FALSE(fs::exists(dir_ / "gone.png"));
}

TEST_F(CoverImagesTest, CopyRefusalsLeaveTheProjectUntouched) {
  // A directory named like a PNG is treated the same as a missing file.
  fs::create_directories(outside_ / "folder.png");
  const struct {
    fs::path from;
    const char* error;
  } cases[] = {
      {outside_ / "missing.png", "Selected cover image was not found."},
      {outside_ / "folder.png", "Selected cover image was not found."},
      {source("cover.webp", "RIFF\x10\x00\x00\x00WEBPVP8 "), "Cover image must be a JPEG or PNG file."},
      {source("cover", kPng), "Cover image must be a JPEG or PNG file."},
      {source(".png", kPng), "Cover image must be a JPEG or PNG file."},
      {source("page.png", "<html><script>alert(1)</script></html>"), "Cover image must be a JPEG or PNG file."},
  };
  // The cases cover a missing file, a directory, a WebP file and a name with no extension. They
  // also cover a name that is only ".png", which the filesystem library reads as a stem with no
  // extension, and HTML under a PNG name, which only a content check can catch.
  for (const auto& row : cases) {
    EXPECT_EQ(copy(row.from), copy_reply(std::nullopt, row.error)) << row.from;
  }
  // No case created the assets folder, so every refusal comes before anything is written.
  EXPECT_FALSE(fs::exists(project_ / "assets"));
}

TEST_F(CoverImagesTest, CopyChecksTheSourceBeforeTheProjectPath) {
  const fs::path image = source("a.png", kPng);
  // With a valid source, the relative project path is what gets refused.
  EXPECT_EQ(core::Json(copy_project_cover_image("relative/book", image)),
            copy_reply(std::nullopt, "project path is not absolute"));
  // With a missing source, the source error wins even though the project path is also bad. This
  // fixes the order of the checks.
  EXPECT_EQ(core::Json(copy_project_cover_image("relative/book", outside_ / "none.png")),
            copy_reply(std::nullopt, "Selected cover image was not found."));
}

TEST_F(CoverImagesTest, RepliesKeepTheirMemberOrder) {
  // The dumped text, unlike Json equality, pins the member order success, relativePath, error.
  EXPECT_EQ(copy_project_cover_image(project_.string(), outside_ / "none.png").dump(),
            R"({"success":false,"relativePath":null,"error":"Selected cover image was not found."})");
  // A path of one space counts as empty, so preview trims before checking.
  EXPECT_EQ(read_project_cover_preview(project_.string(), " ").dump(),
            R"({"success":false,"dataUrl":null,"error":"Cover image path is empty."})");
}

TEST_F(CoverImagesTest, PreviewRefusesPathsAndFilesItMustNotShow) {
  write_file(project_ / "assets/covers/cover.webp", "RIFF\x10\x00\x00\x00WEBPVP8 ");
  write_file(project_ / "assets/covers/empty.png", "");
  // The file starts with a PNG header and is one byte over kCoverPreviewMaxBytes, so only its size
  // can refuse it.
  write_file(project_ / "assets/covers/too-big.png", kPng + std::string(kCoverPreviewMaxBytes + 1 - kPng.size(), '\0'));
  // SVG markup under a PNG name must be refused by its content.
  write_file(project_ / "assets/covers/fake.png", "<svg onload=alert(1)></svg>");
  const struct {
    const char* path;
    const char* error;
  } cases[] = {
      {"", "Cover image path is empty."},
      {" \t\u3000", "Cover image path is empty."},
      {"/etc/passwd", "Cover image path is not allowed."},
      {"\\covers\\a.png", "Cover image path is not allowed."},
      {"C:covers/a.png", "Cover image path is not allowed."},
      {"assets/../../x.png", "Cover image path is not allowed."},
      {"assets\\..\\x.png", "Cover image path is not allowed."},
      {"assets/covers/none.png", "Cover image was not found in this project."},
      {"assets/covers", "Cover image was not found in this project."},
      {"assets/covers/cover.webp", "Cover image must be a JPEG or PNG file."},
      {"assets/covers/empty.png", "Cover image must be a non-empty JPEG or PNG under 2 MB."},
      {"assets/covers/too-big.png", "Cover image must be a non-empty JPEG or PNG under 2 MB."},
      {"assets/covers/fake.png", "Cover image must be a JPEG or PNG file."},
  };
  // Blank paths here include a tab and an ideographic space, so trimming covers Unicode spaces.
  // Absolute, backslash-rooted, drive-prefixed and ".." paths are refused as not allowed with
  // either separator. A missing file and a directory are reported as not found.
  for (const auto& row : cases) {
    EXPECT_EQ(preview(row.path), (core::Json{{"success", false}, {"dataUrl", nullptr}, {"error", row.error}}))
        << row.path;
  }
  // A project path that is not absolute is refused with the same text copy gives.
  EXPECT_EQ(core::Json(read_project_cover_preview("book", "cover.png"))["error"], "project path is not absolute");
}

TEST_F(CoverImagesTest, PreviewAnswersADataUrlTypedByTheExtension) {
  // kPng is padded to exactly kCoverPreviewMaxBytes and still accepted, so the size limit is
  // inclusive.
  const std::string largest = kPng + std::string(kCoverPreviewMaxBytes - kPng.size(), 'x');
  write_file(project_ / "assets/covers/cover.png", largest);
  // Preview takes the MIME type from the extension; the content only has to be some JPEG or PNG.
  write_file(project_ / "assets/covers/cover.jpg", kPng + "ab");  // a PNG under a JPEG name
  // Surrounding spaces and a newline are trimmed from the path.
  const core::Json png = preview("  assets/covers/cover.png \n");
  ASSERT_EQ(png["success"], true) << png;
  EXPECT_EQ(png["error"], nullptr);
  EXPECT_EQ(png["dataUrl"], "data:image/png;base64," + encode_base64(largest));
  const core::Json jpg = preview("assets/covers/cover.jpg");
  ASSERT_EQ(jpg["success"], true) << jpg;
  const std::string url = jpg["dataUrl"];
  EXPECT_EQ(url, "data:image/jpeg;base64," + encode_base64(kPng + "ab"));
  // kPng is 33 bytes, and "ab" makes 35. Since 35 = 3 × 11 + 2, the last two bytes encode to three
  // characters and one "=".
  EXPECT_TRUE(url.ends_with("=") && !url.ends_with("==")) << "35 bytes end in one padding sign";
}

// Each pair is checked both ways, so encode and decode must be exact inverses on these inputs. The
// last pair mixes high bytes with a zero byte.
TEST(DataUrlTest, Base64MatchesTheStandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(encode_base64(bytes), text);
    EXPECT_EQ(decode_base64(text), bytes) << text;
  }
  EXPECT_EQ(make_data_url("image/png", "fo"), "data:image/png;base64,Zm8=");
  // Decoding accepts a final group whose padding is left out.
  EXPECT_EQ(decode_base64("Zm8"), "fo") << "padding may be left out";
  // Every bad input gets the same failure: a lone leftover character, too much or too little
  // padding, padding inside a group, a space or newline, or padding alone.
  for (const char* bad : {"Z", "Zm8==", "Zg=", "Zm=9", "Zm 9v", "Zm9v\n", "===="}) {
    EXPECT_EQ(decode_base64(bad), core::fail("The file's content is not valid Base64.")) << bad;
  }
}

// Installs a scripted dialog backend for each test and resets it to null in TearDown, so no later
// test runs with this fixture's script.
class CoverPickerTest : public CoverImagesTest {
 protected:
  std::shared_ptr<platform::ScriptedDialogs> dialogs_ = std::make_shared<platform::ScriptedDialogs>();
  void SetUp() override {
    CoverImagesTest::SetUp();
    platform::set_dialog_backend(dialogs_);
  }
  void TearDown() override { platform::set_dialog_backend(nullptr); }
};

TEST_F(CoverPickerTest, PickerAsksForImagesAndCopiesTheChoice) {
  // The answers are consumed in the order pushed, one per call below: an empty choice, one file,
  // then a failure.
  dialogs_->push_open_answer(std::vector<fs::path>{});
  dialogs_->push_open_answer(std::vector<fs::path>{source("Cover.PNG", kPng)});
  dialogs_->push_open_answer(core::fail("zenity crashed"));
  // An empty choice is reported as a cancelled selection, not as success.
  EXPECT_EQ(core::Json(pick_project_cover_image(project_.string())),
            copy_reply(std::nullopt, "Cover selection cancelled."));
  // "Cover.PNG" is stored as "cover.png", as with a direct copy.
  EXPECT_EQ(core::Json(pick_project_cover_image(project_.string())),
            copy_reply("assets/covers/cover.png", std::nullopt));
  // A failure from the dialog backend is passed through as the reply's error text.
  EXPECT_EQ(core::Json(pick_project_cover_image(project_.string())), copy_reply(std::nullopt, "zenity crashed"));
  // Each call recorded one request. Only the first is inspected, for its title, a single image
  // filter, no start folder and a single-file choice.
  const auto requests = dialogs_->open_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].title, "Choose Cover Image");
  ASSERT_EQ(requests[0].filters.size(), 1u);
  EXPECT_EQ(requests[0].filters[0].name, "Images");
  EXPECT_EQ(requests[0].filters[0].extensions, (std::vector<std::string>{"jpg", "jpeg", "png"}));
  EXPECT_FALSE(requests[0].default_path.has_value());
  EXPECT_FALSE(requests[0].directory || requests[0].multiple);
}

TEST_F(CoverPickerTest, CommandsAnswerThroughTheCommandSurface) {
  auto db = talmosk::testing::open_test_db();
  // Commands are invoked by name with a Json argument object, through a router built over a
  // context on a test database.
  shell::CommandContext context{**db};
  shell::InvocationRouter router{context};
  const std::string project = project_.string();
  auto copied = talmosk::testing::invoke_command(
      router, "copy_project_cover_image", {{"projectPath", project}, {"sourcePath", source("c.jpg", kJpeg).string()}});
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, copy_reply("assets/covers/cover.jpg", std::nullopt));
  auto shown = talmosk::testing::invoke_command(router, "read_project_cover_preview",
                                                {{"projectPath", project}, {"coverImagePath", "assets/covers/cover.jpg"}});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ((*shown)["dataUrl"], "data:image/jpeg;base64," + encode_base64(kJpeg));
  // The picker reads this queued empty choice.
  dialogs_->push_open_answer(std::vector<fs::path>{});
  auto picked = talmosk::testing::invoke_command(router, "pick_project_cover_image", {{"projectPath", project}});
  ASSERT_TRUE(picked) << picked.error();
  // A refusal from the command itself still comes back as a successful invocation whose reply
  // carries the error.
  EXPECT_EQ((*picked)["error"], "Cover selection cancelled.");
  // A missing required argument fails the invocation itself, with an args error naming both the
  // key and the command.
  auto bad = talmosk::testing::invoke_command(router, "read_project_cover_preview", {{"projectPath", project}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `coverImagePath` for command `read_project_cover_preview`: command read_project_cover_preview "
            "missing required key coverImagePath");
}

}  // namespace cover_images_test
}  // namespace talmosk::projects
