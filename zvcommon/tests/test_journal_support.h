// Helpers of the journal tests: a scratch folder, file reading, error-output capture.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "journaller.h"

namespace journaltest {

// Owns one scratch folder: the constructor creates it and the destructor removes it with its
// contents, so a test must read its files before the object goes out of scope. file() only joins
// paths and creates nothing.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zvjournalXXXXXX";
    // mkdtemp overwrites the X's in place, which is why the template is a local array and not a
    // string literal.
    const char* made = mkdtemp(tmpl);
    path_ = made ? made : "/tmp";
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A newline ends a line instead of separating two, so a final newline adds no empty entry:
// "a\n\nb\n" gives "a", "" and "b".
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    std::string::size_type end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "<%08X> " of the calling thread.
inline std::string threadText() {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "<%08X> ",
                static_cast<unsigned>(static_cast<uint32_t>((uintptr_t)pthread_self())));
  return buffer;
}

// Redirects the error output (descriptor 2) into a scratch file until finish().
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(2);
    ::dup2(fileno(file_), 2);
  }
  ~StderrCapture() { finish(); }
  std::string finish() {
    // A null file_ marks a finished capture, so the destructor may call this again after an
    // explicit finish().
    if (!file_) return text_;
    // Buffered text has to leave while descriptor 2 still leads to the scratch file, or it would
    // reach the restored output.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, n);
    std::fclose(file_);
    file_ = nullptr;
    return text_;
  }

 private:
  FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

// The journal line grammar, as an extended regular expression.
inline const char* lineGrammar() {
  return "^ *[0-9]+\\.[0-9]{3} <[0-9A-F]{8}> \\[(TRACE|DEBUG|ALERT|ERROR|FATAL|WRITE)\\] "
         "[A-Za-z_][A-Za-z0-9_]* .*$";
}

// Output of "grep -cvE <grammar> <file>": the number of lines that do not match.
inline std::string grepNonMatching(const std::string& path) {
  // When all lines match, grep prints "0\n", newline included; a failed popen gives an empty
  // string, so the two stay distinct.
  const std::string command = std::string("grep -cvE '") + lineGrammar() + "' '" + path + "'";
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace journaltest
