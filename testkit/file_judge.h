/* The one judge of what a file holds after a stop, a power cut or writers at
 * once: given its bytes and the whole texts it may hold, which one it holds,
 * or that it is torn. C, so that the ARM guest runs the same judge as the
 * tests on this machine. */
#ifndef HOSTNAME_TESTKIT_FILE_JUDGE_H
#define HOSTNAME_TESTKIT_FILE_JUDGE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What may follow a whole text, as the library's documents allow it. */
enum file_judge_tail {
    /* Empty lines: a growth not yet overwritten, or the padding before the
     * cut to a shorter text. */
    FILE_JUDGE_EMPTY_LINES = 1,
    /* NUL bytes: a power cut kept a file's length without the bytes written
     * into it. */
    FILE_JUDGE_NUL_BYTES = 2,
    /* Lines of name characters: the end of a concurrent writer's longer
     * text. */
    FILE_JUDGE_NAME_LINES = 4
};

/* The index of the text that bytes holds whole: exactly, or followed by what
 * tails allows (an exact match wins over a padded one, the earlier text over
 * a later one); -1 when it holds none of them: the file is torn. */
int file_judge_text(const char *bytes, size_t size, const char *const texts[],
                    const size_t sizes[], int count, unsigned tails);

/* The bytes as a C string literal shows them ("\n", "\0", "\x1b"), cut to
 * fit out_size with its NUL, for a report. */
void file_judge_show(const char *bytes, size_t size, char *out, size_t out_size);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace file_judge {

// The index of the whole text that text holds, or -1: torn.
inline int judge(const std::string& text, const std::vector<std::string>& wholes,
                 unsigned tails) {
  std::vector<const char*> texts;
  std::vector<size_t> sizes;
  for (const std::string& whole : wholes) {
    texts.push_back(whole.data());
    sizes.push_back(whole.size());
  }
  return file_judge_text(text.data(), text.size(), texts.data(), sizes.data(),
                         static_cast<int>(wholes.size()), tails);
}

// The text as a report shows it.
inline std::string show(const std::string& text) {
  std::string shown(4 * text.size() + 1, '\0');
  file_judge_show(text.data(), text.size(), &shown[0], shown.size());
  return shown.c_str();
}

}  // namespace file_judge
#endif

#endif
