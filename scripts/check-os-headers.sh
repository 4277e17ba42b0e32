#!/usr/bin/env bash
# Fails when a logic file includes a header of the operating system. The logic
# (src/core, src/host, src/transfer, src/subtitles, src/voice) reaches the
# system only through the platform layer: src/core/platform_posix.cpp and
# platform_windows.cpp, and one posix and one windows file per concern in
# src/core/platform/. The command line (src/cli) and the windows are front
# ends and may include what they need.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
allowed='^src/core/(platform_(posix|windows)\.cpp|platform/[a-z]+_(posix|windows)\.cpp)$'
headers='windows|winbase|winnt|winternl|winioctl|winsock2?|ws2tcpip|shellapi|shlobj|shlwapi|knownfolders|tlhelp32|objbase|io|direct|share|process|conio'
headers+='|unistd|fcntl|dirent|poll|pwd|grp|termios|dlfcn|pthread|spawn|sched|semaphore|mntent|iconv|syslog|utime|signal'
headers+='|(sys|linux|asm|netinet|arpa)/[^>"]+|netdb'
found=0
while IFS= read -r -d '' file; do
  [[ $file =~ $allowed ]] && continue
  if grep -nHiE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($headers)\.h[>\"]" "$file"; then found=1; fi
done < <(find src/core src/host src/transfer src/subtitles src/voice -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if [ $found -ne 0 ]; then
  echo "check-os-headers: the logic reaches the system through src/core/platform*; move the calls above behind it" >&2
  exit 1
fi
