#include "projects/project_health.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/unicode.hpp"
#include "platform/provider_secrets.hpp"
#include "platform/settings_secrets.hpp"
#include "projects/commands.hpp"
#include "provider/client/provider_keys.hpp"
#include "provider/dispatch/fake_provider.hpp"
#include "secrets/settings_file.hpp"

namespace talmosk::projects {
namespace {

using core::Json;
namespace fs = std::filesystem;

bool is_project_file_present(const fs::path& project_json) {
  std::error_code error;
  return fs::is_regular_file(project_json, error);
}

// Creates an unnamed file in the folder and closes it at once: the file
// system's own answer to "can a new file be written here", which a look at
// the permission bits cannot give (read-only mounts, quotas, ACLs, a folder
// owned by someone else while running as root over NFS). The file has no
// name, so nothing appears in the folder and nothing is left behind. File
// systems without unnamed files fall back to the kernel's access check.
bool is_folder_writable(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return false;
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  const int reason = errno;
  if (reason != EOPNOTSUPP && reason != EINVAL && reason != EISDIR) return false;
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// settings.json as an object; anything unreadable counts as no members.
Json read_settings_or_empty(std::string_view project_path) {
  auto text = secrets::read_settings_text(project_path);
  if (!text) return Json::object();
  auto parsed = core::parse_json(*text);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

bool is_filled_text(const Json& settings, std::string_view key) {
  const Json* value = core::find_key(settings, key);
  return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

bool is_slot_ready(const Json& settings, const platform::SecretSlotFields& slot) {
  // A ref or plaintext key must be set at all before the store is asked.
  if (!provider::has_slot_credential(settings, slot.slot_id)) return false;
  if (is_filled_text(settings, slot.ref_field)) {
    // Only whether the store answers matters; the secret is dropped here.
    return platform::load_provider_secret(settings[std::string(slot.ref_field)].get<std::string>()).has_value();
  }
  return is_filled_text(settings, slot.key_field);
}

}  // namespace

Json read_project_health(std::string_view project_path) {
  const fs::path project_json = fs::path(std::string(project_path)) / "project.json";
  const fs::path folder = project_json.has_parent_path() ? project_json.parent_path()
                                                          : fs::path(std::string(project_path));
  const Json settings = read_settings_or_empty(project_path);
  Json health = Json::object();
  health["readable"] = is_project_file_present(project_json);
  health["writable"] = is_folder_writable(folder);
  bool provider_ready = provider::is_fake_provider_enabled(&settings);
  for (const platform::SecretSlotFields& slot : platform::kSecretSlots) {
    const bool ready = is_slot_ready(settings, slot);
    provider_ready = provider_ready || ready;
    health[std::string(slot.slot_id) + "Ready"] = ready;
  }
  health["providerReady"] = provider_ready;
  return health;
}

Json compute_project_health(std::string_view project_path) {
  return Json{{"success", true}, {"health", read_project_health(project_path)}};
}

}  // namespace talmosk::projects
