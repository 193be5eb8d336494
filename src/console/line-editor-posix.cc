// The line editor at a POSIX terminal, on libedit. History lives in memory
// only: nothing is read from or written to any file (no el_source, no
// H_LOAD or H_SAVE).
#include <histedit.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

#include "console/console.h"
#include "console/line-editor.h"

namespace ktu {
namespace {

constexpr int kHistorySize = 500;

// sigaction flags of a handler that runs once, the action then being the
// default again, and that may raise its own signal at once, as the signal is
// not blocked while it runs.
constexpr int kOneShotHandlerFlags = static_cast<int>(SA_RESETHAND | SA_NODEFER);

// The terminal's settings as the user had them, for the signal handlers:
// libedit changes them while a line is edited, and a signal that ends the
// program then would leave the terminal without echo and line input.
termios userModes{};

// Signals that end the program as they did before there was an editor.
constexpr std::array<int, 4> kEndingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreTerminalAndEnd(int signal) {
  static_cast<void>(tcsetattr(STDIN_FILENO, TCSANOW, &userModes));
  // SA_RESETHAND has made the action the default one again, and SA_NODEFER
  // lets the signal through at once.
  static_cast<void>(std::raise(signal));
}

struct sigaction suspendAction {};

// Ctrl-Z: the shell gets the terminal in the user's settings, and the
// editing ones come back when the program continues.
extern "C" void suspendWithUserModes(int signal) {
  const int savedErrno = errno;
  termios editing{};
  const bool known = tcgetattr(STDIN_FILENO, &editing) == 0;
  static_cast<void>(tcsetattr(STDIN_FILENO, TCSANOW, &userModes));
  static_cast<void>(std::raise(signal));  // stops here until continued
  if (known) {
    static_cast<void>(tcsetattr(STDIN_FILENO, TCSANOW, &editing));
  }
  static_cast<void>(sigaction(signal, &suspendAction, nullptr));
  errno = savedErrno;
}

class SignalGuard {
 public:
  SignalGuard() {
    struct sigaction ending {};
    ending.sa_handler = restoreTerminalAndEnd;
    ending.sa_flags = kOneShotHandlerFlags;
    sigemptyset(&ending.sa_mask);
    for (std::size_t k = 0; k < kEndingSignals.size(); ++k) {
      take(kEndingSignals.at(k), ending, previous_.at(k));
    }
    suspendAction.sa_handler = suspendWithUserModes;
    // The editor's read goes on after the stop instead of failing, which
    // libedit would take for the end of the input.
    suspendAction.sa_flags = kOneShotHandlerFlags | SA_RESTART;
    sigemptyset(&suspendAction.sa_mask);
    take(SIGTSTP, suspendAction, previous_.back());
  }
  ~SignalGuard() {
    for (std::size_t k = 0; k < kEndingSignals.size(); ++k) {
      static_cast<void>(sigaction(kEndingSignals.at(k), &previous_.at(k), nullptr));
    }
    static_cast<void>(sigaction(SIGTSTP, &previous_.back(), nullptr));
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  // A signal the program was started to ignore (nohup, say) stays ignored.
  static void take(int signal, const struct sigaction& action, struct sigaction& previous) {
    static_cast<void>(sigaction(signal, nullptr, &previous));
    if (previous.sa_handler != SIG_IGN) {
      static_cast<void>(sigaction(signal, &action, nullptr));
    }
  }

  std::array<struct sigaction, kEndingSignals.size() + 1> previous_{};
};

// What the editor itself writes to the terminal, beside what libedit draws.
// A terminal that takes no more output leaves nothing to be done about it.
void show(const char* text) {
  static_cast<void>(std::fputs(text, stdout));
  static_cast<void>(std::fflush(stdout));
}

struct Binding {
  const char* keys;
  const char* function;
};

// Emacs keys as shells have them, where libedit's emacs map differs, and
// the Home, End and Delete keys as the usual terminals send them.
constexpr std::array<Binding, 14> kBindings{{
    {"^D", "ktu-end-or-delete"},
    {"^W", "ed-delete-prev-word"},
    {"^U", "vi-kill-line-prev"},
    {"^R", "em-inc-search-prev"},
    {"^I", "ktu-complete"},
    {"\\e[H", "ed-move-to-beg"},
    {"\\eOH", "ed-move-to-beg"},
    {"\\e[1~", "ed-move-to-beg"},
    {"\\e[7~", "ed-move-to-beg"},
    {"\\e[F", "ed-move-to-end"},
    {"\\eOF", "ed-move-to-end"},
    {"\\e[4~", "ed-move-to-end"},
    {"\\e[8~", "ed-move-to-end"},
    {"\\e[3~", "ed-delete-next-char"},
}};

class TerminalEditor final : public LineEditor {
 public:
  explicit TerminalEditor(Completer completer)
      : completer_(std::move(completer)),
        history_(history_init()),
        editor_(el_init("ktu", stdin, stdout, stderr)) {}

  ~TerminalEditor() override {
    if (editor_ != nullptr) {
      el_end(editor_);
    }
    if (history_ != nullptr) {
      history_end(history_);
    }
  }
  TerminalEditor(const TerminalEditor&) = delete;
  TerminalEditor& operator=(const TerminalEditor&) = delete;
  TerminalEditor(TerminalEditor&&) = delete;
  TerminalEditor& operator=(TerminalEditor&&) = delete;

  bool setUp() {
    if (editor_ == nullptr || history_ == nullptr) {
      return false;
    }
    HistEvent event{};
    history(history_, &event, H_SETSIZE, kHistorySize);
    history(history_, &event, H_SETUNIQUE, 1);  // no immediate repeats
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(editor_, EL_HIST, history, history_);
    el_set(editor_, EL_PROMPT, &TerminalEditor::promptOf);
    // Wide names are kept as given; narrow ones are copied and never freed.
    el_wset(editor_, EL_ADDFN, L"ktu-complete", L"Complete the word before the cursor",
            &TerminalEditor::complete);
    el_wset(editor_, EL_ADDFN, L"ktu-end-or-delete",
            L"End the input on an empty line, else delete the character under the cursor",
            &TerminalEditor::endOrDelete);
    for (const Binding& binding : kBindings) {
      el_set(editor_, EL_BIND, binding.keys, binding.function, static_cast<const char*>(nullptr));
    }
    return true;
  }

  std::optional<std::string> readLine(std::string_view prompt) override {
    prompt_ = prompt;
    if (!prompt_.empty()) {
      // Back to the start of the line, where the editor draws the prompt
      // over the copy that the output wrote.
      show("\r");
    }
    el_resize(editor_);  // the window may have changed since the last line
    int count = 0;
    const char* line = el_gets(editor_, &count);
    if (line == nullptr || count <= 0) {
      // The program ends next; whatever runs after it starts on a line of
      // its own.
      show("\n");
      return std::nullopt;
    }
    std::string text(line, static_cast<std::size_t>(count));
    if (text.back() != '\n') {
      text.push_back('\n');
    }
    remember(text);
    return text;
  }

 private:
  void remember(const std::string& line) {
    const std::string entry = line.substr(0, line.size() - 1);
    if (isAllWhiteSpace(entry)) {
      return;  // empty lines are not worth walking back to
    }
    HistEvent event{};
    history(history_, &event, H_ENTER, entry.c_str());
  }

  static TerminalEditor& of(EditLine* editor) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return *static_cast<TerminalEditor*>(self);
  }

  static char* promptOf(EditLine* editor) { return of(editor).prompt_.data(); }

  // libedit's own Ctrl-D echoes "^D" before it ends the input.
  static unsigned char endOrDelete(EditLine* editor, int /*key*/) {
    const LineInfo* line = el_line(editor);
    if (line->buffer == line->lastchar) {
      return CC_EOF;
    }
    if (line->cursor == line->lastchar) {
      return CC_ERROR;
    }
    el_cursor(editor, 1);
    el_deletestr(editor, 1);
    return CC_REFRESH;
  }

  static unsigned char complete(EditLine* editor, int /*key*/) {
    const LineInfo* line = el_line(editor);
    const std::string_view before(line->buffer,
                                  static_cast<std::size_t>(line->cursor - line->buffer));
    const Completion completion = of(editor).completer_(before);
    if (!completion.insertion.empty()) {
      return el_insertstr(editor, completion.insertion.c_str()) == 0 ? CC_REFRESH : CC_ERROR;
    }
    if (completion.choices.empty()) {
      return CC_ERROR;  // rings the bell
    }
    std::string listing = "\n";
    for (const std::string& choice : completion.choices) {
      listing += choice + "  ";
    }
    listing += "\n";
    show(listing.c_str());
    return CC_REDISPLAY;
  }

  Completer completer_;
  History* history_;
  EditLine* editor_;
  std::string prompt_;
  SignalGuard signals_;
};

}  // namespace

std::unique_ptr<LineEditor> openTerminalEditor(Completer completer) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0 ||
      tcgetattr(STDIN_FILENO, &userModes) != 0) {
    return nullptr;
  }
  auto editor = std::make_unique<TerminalEditor>(std::move(completer));
  if (!editor->setUp()) {
    return nullptr;
  }
  return editor;
}

}  // namespace ktu
