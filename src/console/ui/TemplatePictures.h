#pragma once

#include <QIcon>
#include <QPixmap>

#include <cstdint>

namespace horalis {

// The pictures of the two kinds of template, drawn in code: a globe with a
// green tick (liberal: sites are open unless the grid closes them) or with a
// red bar (restrictive: sites are closed unless listed).
enum class TemplatePicture { Liberal, Restrictive };

// `size` in device-independent pixels, sharp at `devicePixelRatio`.
QPixmap DrawTemplatePicture(TemplatePicture kind, int size, qreal devicePixelRatio);

// The list image of a template type: restrictive for 1, liberal for any
// other value, as the agent reads the type. Drawn at 16 and 32 pixels for
// normal and high-density screens.
QIcon TemplateTypeIcon(std::uint8_t templateType);

} // namespace horalis
