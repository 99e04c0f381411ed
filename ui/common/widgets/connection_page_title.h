// The connection page's title: "Control Remote Desktop" in the large title
// style, on one line whose font shrinks to fit.
#pragma once

class QWidget;

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

QWidget* getConnectionPageTitle(bridge::WindowContext& ctx, QWidget* parent = nullptr);

}  // namespace tellmora::common
