#pragma once
// The checks one draft's import makes of its package and of its own copies,
// each ending the draft (OperationError naming it) before anything of it is
// published.
#include "core/reporter.h"
#include "core/shellcopy.h"
#include "transfer/manifest.h"

#include <filesystem>
#include <string>

namespace clip::transfer {

// The files the rewrite reads are no links.
void refuse_linked_package_files(const std::string& name, const std::filesystem::path& draft);
// Nor is anything else in the package.
void refuse_links(const std::string& name, const std::string& package_root);
// The package against its manifest; a package without one is noted in
// `result` under `shown` (the package as the user chose it).
PackageCheck verify_before_import(const std::string& name, const std::string& package_root, const std::string& shown,
                                  RunResult& result);
// The copy into `folder` of the package's part `prefix` against the manifest.
void check_own_copy(const std::string& name, const PackageCheck& check, const std::string& package_root,
                    CopiedFiles& copied, const std::string& folder, const std::string& prefix, const std::string& what);
// Gives the copies in `folder` the names the manifest lists. Throws FileError.
void use_listed_names(const PackageCheck& check, const std::string& folder, const std::string& prefix);
// Names of one folder of `meta` that NTFS and exFAT take for one.
void refuse_folded_twins(const std::string& name, const std::filesystem::path& meta);

}  // namespace clip::transfer
