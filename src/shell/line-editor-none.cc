// Platforms whose console edits the typed line itself.
#include "shell/line-editor.h"

namespace ktu {

std::unique_ptr<LineEditor> openTerminalEditor(Completer /*completer*/) {
  return nullptr;
}

}  // namespace ktu
