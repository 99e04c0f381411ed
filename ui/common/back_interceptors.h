// The window's back-navigation interceptors (Qt::Key_Back, the mouse's back
// button): asked newest first; the first that answers true takes the request.
//
// Loop thread of the window only. One per window, kept in its context; holders
// that may outlive the context's slots keep it weakly (backInterceptorsHandle).
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

class BackInterceptors {
 public:
  using Interceptor = std::function<bool()>;

  // Adds in front of the others; the id removes exactly this one.
  int add(const QString& name, Interceptor interceptor) {
    const int id = ++lastId_;
    entries_.insert(entries_.begin(), Entry{id, name, std::move(interceptor)});
    return id;
  }
  void remove(int id) {
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
  }
  void removeAll(const QString& name) {
    std::erase_if(entries_, [&name](const Entry& e) { return e.name == name; });
  }
  bool contains(const QString& name) const {
    for (const auto& e : entries_) {
      if (e.name == name) return true;
    }
    return false;
  }
  // True when an interceptor took the request.
  bool dispatch() {
    // A copy: an interceptor may close its dialog and so remove itself.
    const auto entries = entries_;
    for (const auto& e : entries) {
      if (e.interceptor && e.interceptor()) return true;
    }
    return false;
  }

 private:
  struct Entry {
    int id;
    QString name;
    Interceptor interceptor;
  };
  std::vector<Entry> entries_;
  int lastId_ = 0;
};

std::shared_ptr<BackInterceptors> backInterceptorsHandle(bridge::WindowContext& window);
inline BackInterceptors& backInterceptors(bridge::WindowContext& window) {
  return *backInterceptorsHandle(window);
}

}  // namespace tellmora::common
