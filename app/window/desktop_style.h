// Light or dark, as the desktop prefers: the appearance setting of the
// desktop portal (org.freedesktop.appearance color-scheme: 1 prefers dark),
// read without blocking and followed while the window runs.
#pragma once

namespace vexa::settings {

void followDesktopStyle();

}  // namespace vexa::settings
