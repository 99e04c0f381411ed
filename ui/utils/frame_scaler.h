// Smooth scaling of opaque 32-bit frames straight into a 32-bit image.
//
// libyuv's SIMD filters do the work: bilinear, area averaging where the frame
// shrinks below half its size. It covers the pixels QPainter covers; its
// column weights add up to 127/128, so a colour may come out up to 2 of 255
// darker than QPainter's (pixman's exact filter took about three times as
// long on a full-screen frame). Large areas are cut into small row bands
// (each samples exactly as the whole would) shared with up to three idle
// threads of the pool; the calling thread takes its share and waits only for
// bands already begun (utils/shared_work.h). Any thread; the two images are
// only read and written.
#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QRegion>

namespace tellmora::utils {

// Scales all of `frame` onto `onto` (target pixels; it may reach beyond the
// target) and writes the pixels whose centres lie inside it, within `clip` and
// the target. False, with nothing written, when the pair is not one it
// handles: a frame other than Format_RGB32, a target other than Format_RGB32
// or shared with another image, or sizes beyond the filters' range.
bool scaleFrameInto(QImage& target, const QImage& frame, const QRectF& onto, const QRegion& clip);

}  // namespace tellmora::utils
