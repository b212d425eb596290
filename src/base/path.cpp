#include "base/path.h"

#ifndef _WIN32
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmo::base {

namespace {

#ifndef _WIN32
// "/" and the parts: the path of parts that hold no "." or "..".
std::string Joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}
#endif

}  // namespace

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ResolvedPath(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  // By lstat and readlink, one part at a time, not by realpath(): the
  // fake /dev of the port tests (umockdev) does not follow realpath.
  std::vector<std::string> todo = Components(path);
  std::vector<std::string> done;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr) {
      std::vector<std::string> base = Components(cwd);
      base.insert(base.end(), todo.begin(), todo.end());
      todo = base;
    }
  }
  int links = 0;
  for (std::size_t i = 0; i < todo.size(); ++i) {
    const std::string part = todo[i];
    if (part == ".") continue;
    if (part == "..") {
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(part);
    const std::string here = Joined(done);
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++links > 40) break;  // a loop of links: leave the rest as it is
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(here.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) continue;
    const std::string link(target.data(), static_cast<std::size_t>(n));
    done.pop_back();
    if (link[0] == '/') done.clear();
    // The link's parts go in front of what is left.
    std::vector<std::string> rest = Components(link);
    rest.insert(rest.end(), todo.begin() + static_cast<long>(i) + 1, todo.end());
    todo.assign(todo.begin(), todo.begin() + static_cast<long>(i) + 1);
    todo.insert(todo.end(), rest.begin(), rest.end());
  }
  return Joined(done);
#endif
}

}  // namespace velmo::base
