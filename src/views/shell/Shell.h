// How views are built in Pelmar (Qt Widgets). Read this before adding a view; keep it true.
//
// - Files: one pair per view type under src/views/<area>/; the view's testable logic in a
//   widget-free class beside it (HintBannerModel next to ContextualHintBanner). Widgets are
//   thin: they read the store and call its coroutines.
// - State: views never keep mail state. Connect to the store's <property>Changed signals,
//   redraw from its getters. A button starts one store coroutine with startTask() and
//   returns; feedback comes from the store's flags, lists and error text.
// - Look: colours from the palette plus the accent, accentColor(widget) (PelmarTheme.h);
//   the main and settings windows set it on their root with PelmarAppearance::applyTo, which
//   also applies the text-size step as the root's font. Derive sizes from font(), never
//   absolute point sizes for body text. Floating bars and panels: pelmarGlass(). Sizes given
//   in points are device-independent pixels.
// - Symbols: PelmarIcons::icon("name") only; add missing names to the registry, never draw
//   an icon in a view.
// - Sheets: WindowSheet binds a window-modal QDialog to an optional value (a store field, a
//   controller flag): shown while set, closed when it empties, emptied when closed.
//   Alerts: showAlert()/AlertBinding (plain text, confirm = default, Cancel = Escape).
//   Never exec() a dialog. Empty panes: ContentUnavailableView (title, symbol, description).
// - Environment: objects every view below a window needs (the onboarding controller …) are
//   set on the root with setEnvironmentObject() and found with environmentObject<T>().
// - Keyboard: makeCommand()/addWindowShortcut() with QKeySequence; user-facing shortcut
//   texts through nativeShortcutText() (Ctrl for Command, Alt for Option); WindowShortcut.
// - Plug-in points: the main window's layout goes into MainWindowRootView::setContent, the
//   account store into its setAccountHooks; a settings pane into its factory file in
//   src/views/settings (SettingsAccountPane, SettingsSignaturesPane …), which PelmarSettingsView
//   calls with the application's state objects; the admin workspace into
//   AdminWorkspaceWindow::setContent (src/app).
// - Tests: drive real widgets offscreen by objectName with QTest; screenshot tests write
//   PNGs with saveScreenshot() under PELMAR_BINARY_DIR "/screenshots".
#pragma once

#include "views/shell/Alerts.h"
#include "views/shell/ContentUnavailableView.h"
#include "views/shell/PelmarAppearance.h"
#include "views/shell/PelmarGlass.h"
#include "views/shell/PelmarIcons.h"
#include "views/shell/PelmarTextSize.h"
#include "views/shell/PelmarTheme.h"
#include "views/shell/Screenshot.h"
#include "views/shell/Shortcuts.h"
#include "views/shell/ViewEnvironment.h"
#include "views/shell/WindowSheet.h"
