#include "testutil.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testutil {

void write_file(const fs::path& file, std::string_view content)
{
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> tree_of(const fs::path& root)
{
    std::map<std::string, std::string> t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        t[rel] = it->is_directory() ? std::string("<dir>") : read_file(it->path());
    }
    return t;
}

// In the system's own separators, as the program keeps paths (on Windows a
// temporary folder comes as "C:/...").
HostEnv::HostEnv(const fs::path& b)
    : base(fs::absolute(b).make_preferred()),
      draft_root((base / "AppData/Local/MontaviPro/User Data/Projects/com.quintamo.draft").make_preferred()),
      cache((base / "AppData/Local/MontaviPro/User Data/Cache").make_preferred()),
      resources((base / "AppData/Local/MontaviPro/Apps/5.9.0.11632/Resources").make_preferred()),
      workdir(base / "work"),
      desktop(base / "Desktop")
{
    for (const auto& p : {draft_root, cache, resources, workdir, desktop}) fs::create_directories(p);
}

void HostEnv::write_config() const
{
    write_file(workdir / "config.ini",
               "[paths]\ndraft_path = " + draft_root.string() + "\ncache_path = " + cache.string() +
                   "\nequip_path = " + resources.string() + "\nmeta_path = \nmeta_path_simp = \n\n");
}

fs::path HostEnv::make_draft(const std::string& name, std::string_view content, std::string_view meta) const
{
    fs::path d = draft_root / name;
    write_file(d / "draft_content.json", content);
    write_file(d / "draft_meta_info.json", meta);
    write_file(d / "draft_agency_config.json", R"({"draft_path":")" + d.string() + "\"}");
    return d;
}

}  // namespace testutil
