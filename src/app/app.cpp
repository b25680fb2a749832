// Building the state record, the update rule, the ready handler and the theme source.
#include "app/app.h"

#include <cstdlib>

#include "app/demo.h"
#include "app/token_cache.h"

namespace app {

bool demoRequested() {
  const char* v = std::getenv("OSTRA_DEMO");
  return v != nullptr && *v != '\0';
}

std::unique_ptr<App> newApp(Shell& shell, bool demo) {
  auto a = std::make_unique<App>(shell);
  a->oauthTokens = std::make_shared<TokenCache>(shell, OAuthEnvironment::standard());
  a->folders = defaultFolders();
  a->folder = "inbox";
  a->selected = -1;
  a->sidebarWidth = 210;
  a->listWidth = 330;
  a->themeMode = 1;
  a->status = "未连接";
  a->richBody = true;
  a->threadView = true;
  // Remote images wait for the user's consent: loading them tells senders when and where mail is read.
  a->autoLoadImages = false;
  if (!demo) {
    a->setup = std::make_shared<SetupState>();
    return a;
  }
  a->accounts = {demoAccount()};
  a->activeAccount = kDemoAccountID;
  a->folders = demoFolders();
  a->messages = demoMessages(shell.now());
  a->selected = 0;
  a->status = "已同步";
  return a;
}

void App::update(Step step) {
  shell_.post([this, step = std::move(step)] {
    step();
    invalidate();
  });
}

void App::invalidate() {
  if (win) win->invalidate();
}

std::string themeSourceFor(int themeMode) {
  switch (themeMode) {
    case 1: return "light";
    case 2: return "dark";
    default: return "system";
  }
}

void App::applyTheme() { shell_.setThemeSource(themeSourceFor(themeMode)); }

WindowOptions mainWindowOptions() {
  WindowOptions o;
  o.title = "Ostra Mail";
  o.width = 1000;
  o.height = 640;
  o.minWidth = 860;
  o.minHeight = 560;
  o.hiddenTitleBar = true;
  o.titleBarHeight = 44;
  o.hideSystemButtons = true;
  o.lightBackground = "#fafaf8";
  o.darkBackground = "#161719";
  o.stateKey = "main-v2";
  return o;
}

void App::onReady() {
  // The accounts file comes first: it sets the theme that the window opens in. The passwords arrive later
  // on the main loop; the first load and sync start from loadState's callback, once they are in.
  loadState([this] { syncAfterLoad(); });
  applyTheme();
  win = shell_.createWindow(WindowRole::Main, mainWindowOptions());
  chrome = chromeOf(win);
  std::weak_ptr<Window> weak = win;
  shell_.post([weak] {
    if (auto w = weak.lock()) w->center();
  });
  shell_.post([weak] {
    if (auto w = weak.lock()) {
      w->show();
      w->invalidate();
    }
  });
}

WindowChrome chromeOf(const std::shared_ptr<Window>& window) {
  std::weak_ptr<Window> weak = window;
  auto act = [weak](void (Window::*op)()) {
    return [weak, op] {
      if (auto w = weak.lock()) ((*w).*op)();
    };
  };
  return {window->isMaximized(), act(&Window::minimize), act(&Window::toggleMaximize), act(&Window::close)};
}

void App::onSecondInstance() {
  std::weak_ptr<Window> weak = win;
  auto onMain = [this, weak](void (Window::*op)()) {
    shell_.post([weak, op] {
      if (auto w = weak.lock()) ((*w).*op)();
    });
  };
  if (!win) return;
  if (win->isMinimized()) onMain(&Window::restore);
  onMain(&Window::show);
  onMain(&Window::focus);
}

const Account* App::activeAccountRecord() const {
  for (const Account& a : accounts) {
    if (a.ID == activeAccount) return &a;
  }
  return accounts.empty() ? nullptr : &accounts.front();
}

}  // namespace app
