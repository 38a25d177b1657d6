#include "saves/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "saves/names.h"
#include "saves/psf.h"
#include "saves/slots.h"
#include "saves/tree.h"
#include "saves/write_slot.h"
#include "util/files.h"
#include "util/text.h"
#include "util/time.h"
#include "zip/zip.h"

namespace ec {
namespace fs = std::filesystem;

namespace {

bool ignored_component(std::string_view part) {
  return part.empty() || part == "." || part == ".." || part == "__MACOSX" || part.size() > 255 ||
         part.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A file as the file system knows it, whatever the path that names it.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::vector<FileId> file_ids(const std::vector<fs::path>& paths) {
  std::vector<FileId> ids;
  for (const fs::path& path : paths)
    if (auto id = file_id(path)) ids.push_back(*id);
  return ids;
}

// The manifest: compact, keys sorted.
std::string manifest(const std::vector<Slot>& slots, uint64_t now) {
  nlohmann::json saves = nlohmann::json::array();
  for (const Slot& slot : slots) {
    saves.push_back({{"bytes", slot.bytes},
                     {"detail", slot.detail},
                     {"hash", hex16(slot.hash)},
                     {"icon", nullptr},
                     {"kind", "profile"},
                     {"modified", slot.modified},
                     {"name", slot.name},
                     {"path", slot.path},
                     {"subtitle", slot.subtitle},
                     {"title", slot.title}});
  }
  return nlohmann::json{{"created", now}, {"game", kTitleId}, {"saves", std::move(saves)}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Writes a member's content to a new file of the staging folder.
class StageSink : public zip::Sink {
 public:
  static Result<std::unique_ptr<zip::Sink>> create(const fs::path& file, const fs::path& folder) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return fail(path_error(folder, errno));
    return std::unique_ptr<zip::Sink>(new StageSink(fd, folder));
  }
  ~StageSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  StageSink(const StageSink&) = delete;
  StageSink& operator=(const StageSink&) = delete;

  Status write(std::string_view piece) override {
    while (!piece.empty()) {
      const ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(path_error(folder_, errno));
      piece.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  Status commit() override {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(path_error(folder_, errno));
    return {};
  }

 private:
  StageSink(int fd, fs::path folder) : fd_(fd), folder_(std::move(folder)) {}
  int fd_;
  fs::path folder_;
};

// slot → file name → member index (a later member with the same name wins).
using Placement = std::map<std::string, std::map<std::string, size_t>>;

Placement place_members(const std::vector<zip::Member>& members) {
  Placement placed;
  for (size_t i = 0; i < members.size(); ++i)
    if (auto place = member_place(members[i].name)) placed[place->slot][place->file] = i;
  return placed;
}

// Every member read and verified; the placed ones written to stage/slot/file.
Status extract_to_stage(const zip::Reader& reader, const Placement& placed, const fs::path& stage) {
  std::vector<std::optional<std::pair<fs::path, fs::path>>> targets(reader.members().size());
  EC_TRY(create_fresh_dir(stage));
  for (const auto& [slot, files] : placed) {
    const fs::path folder = stage / slot;
    if (::mkdir(folder.c_str(), 0777) != 0) return fail(path_error(folder, errno));
    for (const auto& [file, index] : files) targets[index] = std::pair{folder / file, folder};
  }
  return reader.extract_all([&](size_t i) -> Result<std::unique_ptr<zip::Sink>> {
    if (!targets[i]) return std::unique_ptr<zip::Sink>();
    return StageSink::create(targets[i]->first, targets[i]->second);
  });
}

// No sink: the member is read and verified, and its content dropped.
Result<std::unique_ptr<zip::Sink>> verify_only(size_t) { return std::unique_ptr<zip::Sink>(); }

// A slot carrying PARAM.PFD is the port's; one whose PARAM.SFO has "*" entries is RPCS3's.
Side origin_of(const fs::path& folder) {
  if (is_file(folder / "PARAM.PFD")) return Side::Port;
  auto bytes = read_file(folder / "PARAM.SFO");
  if (!bytes) return Side::Port;
  const auto entries = psf_parse(*bytes);
  if (!entries) return Side::Port;
  for (const PsfEntry& e : *entries)
    if (e.key.starts_with('*')) return Side::Rpcs3;
  return Side::Port;
}

}  // namespace

Result<fs::path> export_target(std::string_view dest) {
  const std::string_view trimmed = trim(dest);
  if (trimmed.empty()) return fail("no file chosen");
  fs::path target{std::string(trimmed)};
  const std::string ext = target.extension().string();
  if (!ascii_iequals(ext, ".zip")) target += ".zip";
  return target;
}

Status export_zip(const Locations& where, const std::optional<std::vector<std::string>>& wanted,
                  const fs::path& target, uint64_t now) {
  std::vector<Slot> slots = list_slots(where, Side::Port, "", false);
  if (wanted) {
    std::erase_if(slots, [&](const Slot& slot) {
      return std::find(wanted->begin(), wanted->end(), slot.name) == wanted->end();
    });
  }
  if (slots.empty()) return fail("no saves to export");
  auto writer = zip::Writer::create(target);
  if (!writer) return fail(writer.error());
  // The archive may be written into an exported slot: neither the archive being written nor the
  // one it replaces is a save file.
  const std::vector<FileId> archives = file_ids({zip::Writer::partial_path(target), target});
  for (const Slot& slot : slots) {
    for (const SlotFile& file : walk(slot.path)) {
      const auto id = file_id(file.path);
      if (id && std::find(archives.begin(), archives.end(), *id) != archives.end()) continue;
      EC_TRY(writer->add_file(slot.name + "/" + file.rel, file.path, mtime(file.path).value_or(0)));
    }
  }
  EC_TRY(writer->add(std::string(kManifestName), manifest(slots, now), now));
  return writer->finish();
}

std::optional<MemberPlace> member_place(std::string_view name) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t slash = name.find('/');
    parts.push_back(name.substr(0, slash));
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  for (std::string_view part : parts)
    if (ignored_component(part)) return std::nullopt;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!valid_slot(parts[i])) continue;
    if (i + 2 != parts.size()) return std::nullopt;
    return MemberPlace{std::string(parts[i]), std::string(parts[i + 1])};
  }
  return std::nullopt;
}

Result<Report> import_zip(const Locations& where, const fs::path& archive, uint64_t now) {
  auto reader = zip::Reader::open(archive, zip::kSaveImportLimits);
  if (!reader) return fail(reader.error());
  const Placement placed = place_members(reader->members());
  if (placed.empty()) {
    // The reader's own findings come first: a damaged member is named before the archive is
    // found to hold no saves.
    EC_TRY(reader->extract_all(verify_only));
    return fail("no Ember Crown saves in this archive");
  }
  Report report;
  for (const auto& [slot, files] : placed) report.slots.push_back(slot);

  // Everything is read and verified into the staging folder first: a damaged archive changes
  // nothing, not even the backups.
  const fs::path stage = where.backups / (".import-" + backup_stamp(now));
  remove_tree(stage);
  const auto done = [&](Result<Report> result) {
    remove_tree(stage);
    return result;
  };
  if (auto staged = extract_to_stage(*reader, placed, stage); !staged)
    return done(fail(staged.error()));

  auto backup = create_backup(where, Side::Port, "", report.slots, "before-import", now);
  if (!backup) return done(fail(backup.error()));
  if (*backup) report.backup = (*backup)->id;
  for (const std::string& slot : report.slots) {
    const fs::path folder = stage / slot;
    // The staged files are ours and go away afterwards: they move into the slot, not copied.
    auto written =
        write_slot(where, Side::Port, "", slot, folder, origin_of(folder), TreeUse::Move);
    if (!written) return done(fail(written.error()));
  }
  return done(std::move(report));
}

}  // namespace ec
