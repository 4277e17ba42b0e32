#!/usr/bin/env bash
# Fails when the sources turn a plain std::string into a std::filesystem::path
# (or back) directly. On Windows that conversion goes through the system's narrow
# code page and garbles non-ASCII names; core/u8path.h's to_path and from_path
# go through UTF-8. Catches explicit conversions; implicit ones are for review
# and for the tests under Wine with Chinese names.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
patterns=(
  '\.(generic_)?string\(\)'                                  # path -> narrow string
  '(fs|std::filesystem)::path\s*[({]'                         # fs::path(str), fs::path{str}
  '(fs|std::filesystem)::path\s+\w+\s*[({]\s*[A-Za-z_][A-Za-z_0-9.>-]*\s*[)}]\s*;'  # fs::path p(str);
)
# A path variable set from a string-valued expression; a string helper's result handed to the file system.
perl_patterns=(
  '(fs|std::filesystem)::path\s+\w+\s*=\s*(clip::)?(make_absolute|folder_name|last_component|join)\('
  'fs::\w+\(\s*(clip::)?(make_absolute|folder_name|last_component)\('
  '\w(\(\))?\s*/\s*\(\s*[\w.\[\]]+\s*\+'                              # path / (name + ".x")
  # A file-system call handed a string made from Qt text, a C string or the environment: fs::absolute(arg.toStdString()).
  '(fs|std::filesystem)::(absolute|canonical|weakly_canonical|relative|proximate|exists|is_directory|is_regular_file|is_symlink|create_directory|create_directories|remove|remove_all|rename|copy|copy_file|file_size|status|symlink_status|last_write_time|current_path|space|equivalent|directory_iterator|recursive_directory_iterator)\s*\((?![^;]*\bto_path\()(?:[^();]|\((?:[^();]|\([^();]*\))*\))*(toStdString\(\)|toUtf8\(\)|c_str\(\)|std::string\s*[({]|getenv\()'
  '(fs|std::filesystem)::path\s+\w+\s*=\s*[^;]*(toStdString|toUtf8|c_str)\(\)'          # fs::path p = text.toStdString()
)
found=0
for re in "${patterns[@]}"; do
  if grep -rnE --include='*.cpp' --include='*.h' "$re" src | grep -v '^src/core/u8path\.'; then found=1; fi
done
for re in "${perl_patterns[@]}"; do
  if grep -rnP --include='*.cpp' --include='*.h' "$re" src | grep -v '^src/core/u8path\.'; then found=1; fi
done
if [ $found -ne 0 ]; then
  echo "check-narrow-paths: use clip::to_path / clip::from_path (core/u8path.h) for the lines above" >&2
  exit 1
fi
