#include "host/x11_screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "foundation/logging.h"
#include "host/packed_pixel_conversion.h"
#include "host/x11_display.h"

namespace qorvan::host {
namespace {

hexar::log::Logger logger("Host.X11Capture");

class X11ScreenCapture final : public FrameSource {
public:
    static std::unique_ptr<X11ScreenCapture> Open(const std::string& display, unsigned long window,
                                                  uint32_t width, uint32_t height,
                                                  std::string* error);
    ~X11ScreenCapture() override;

    bool Fill(uint64_t frameNumber, uint8_t* rgb, std::string* error) override;

private:
    X11ScreenCapture(X11DisplayPointer display, unsigned long drawable, bool isWindow,
                     uint32_t width, uint32_t height);
    bool Describe(std::string* error);
    // An image of `width` x `height` to capture into, made anew when the
    // captured area changes size.
    bool PrepareImage(int width, int height);
    void ReleaseImage();
    bool CaptureInto(uint8_t* rgb);

    X11DisplayPointer display_;
    unsigned long drawable_;
    bool isWindow_;
    uint32_t width_, height_;  // the stream's
    Visual* visual_ = nullptr;
    int depth_ = 0;
    PackedPixelLayout layout_;
    bool useSharedMemory_ = false;
    XImage* image_ = nullptr;  // the shared-memory image
    XShmSegmentInfo segment_{};
    bool attached_ = false;
    int imageWidth_ = 0, imageHeight_ = 0;
    bool unavailableLogged_ = false;
};

std::unique_ptr<X11ScreenCapture> X11ScreenCapture::Open(const std::string& display,
                                                         unsigned long window, uint32_t width,
                                                         uint32_t height, std::string* error) {
    X11DisplayPointer connection = OpenX11Display(display, error);
    if (!connection) {
        return nullptr;
    }
    const unsigned long drawable =
        window != 0 ? window : RootWindow(connection.get(), DefaultScreen(connection.get()));
    std::unique_ptr<X11ScreenCapture> capture(
        new X11ScreenCapture(std::move(connection), drawable, window != 0, width, height));
    if (!capture->Describe(error)) {
        return nullptr;
    }
    return capture;
}

X11ScreenCapture::X11ScreenCapture(X11DisplayPointer display, unsigned long drawable, bool isWindow,
                                   uint32_t width, uint32_t height)
    : display_(std::move(display)),
      drawable_(drawable),
      isWindow_(isWindow),
      width_(width),
      height_(height) {}

X11ScreenCapture::~X11ScreenCapture() {
    ReleaseImage();
}

bool X11ScreenCapture::Describe(std::string* error) {
    Display* display = display_.get();
    XWindowAttributes attributes{};
    const Status status = XGetWindowAttributes(display, drawable_, &attributes);
    XSync(display, False);
    const std::string problem = TakeX11Error(display);
    if (status == 0 || !problem.empty()) {
        *error = "no window " + std::to_string(drawable_) + " on the X display '" +
                 X11DisplayName(DisplayString(display)) + "'" +
                 (problem.empty() ? "" : ": " + problem);
        return false;
    }
    visual_ = attributes.visual;
    depth_ = attributes.depth;
    const std::optional<PackedPixelLayout> layout =
        visual_->c_class == TrueColor
            ? LayoutFromMasks(visual_->red_mask, visual_->green_mask, visual_->blue_mask)
            : std::nullopt;
    int formats = 0;
    int bitsPerPixel = 0;
    if (XPixmapFormatValues* list = XListPixmapFormats(display, &formats)) {
        for (int i = 0; i < formats; ++i) {
            if (list[i].depth == depth_) {
                bitsPerPixel = list[i].bits_per_pixel;
            }
        }
        XFree(list);
    }
    if (!layout || bitsPerPixel != 32) {
        *error = "the X display's pixels (depth " + std::to_string(depth_) + ", " +
                 std::to_string(bitsPerPixel) +
                 " bits) are not 8-bit true colour in 32 bits, the only kind captured";
        return false;
    }
    layout_ = *layout;
    useSharedMemory_ = XShmQueryExtension(display) == True;
    if (!useSharedMemory_) {
        LOG_WARN(logger,
                 "The X display %s has no shared-memory extension; capturing through "
                 "GetImage requests, which is slower.",
                 DisplayString(display));
    }
    LOG_INFO(logger, "Capturing %s %#lx of X display %s (%dx%d, depth %d) into %ux%u video.",
             isWindow_ ? "window" : "root window", drawable_, DisplayString(display),
             attributes.width, attributes.height, depth_, width_, height_);
    return true;
}

bool X11ScreenCapture::PrepareImage(int width, int height) {
    if (image_ != nullptr && width == imageWidth_ && height == imageHeight_) {
        return true;
    }
    ReleaseImage();
    Display* display = display_.get();
    image_ = XShmCreateImage(display, visual_, unsigned(depth_), ZPixmap, nullptr, &segment_,
                             unsigned(width), unsigned(height));
    if (image_ == nullptr) {
        return false;
    }
    segment_.shmid =
        shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * size_t(height), IPC_CREAT | 0600);
    if (segment_.shmid < 0) {
        ReleaseImage();
        return false;
    }
    void* address = shmat(segment_.shmid, nullptr, 0);
    // Marked for removal at once: the segment goes away when both sides
    // have detached, also when the host ends abruptly.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) {
        segment_.shmaddr = nullptr;
        ReleaseImage();
        return false;
    }
    segment_.shmaddr = image_->data = static_cast<char*>(address);
    segment_.readOnly = False;
    XShmAttach(display, &segment_);
    XSync(display, False);
    if (const std::string problem = TakeX11Error(display); !problem.empty()) {
        LOG_WARN(logger, "The X server cannot share memory with the host (%s); using GetImage.",
                 problem.c_str());
        ReleaseImage();
        return false;
    }
    attached_ = true;
    imageWidth_ = width;
    imageHeight_ = height;
    return true;
}

void X11ScreenCapture::ReleaseImage() {
    if (attached_) {
        XShmDetach(display_.get(), &segment_);
        XSync(display_.get(), False);
        TakeX11Error(display_.get());
        attached_ = false;
    }
    if (segment_.shmaddr != nullptr) {
        shmdt(segment_.shmaddr);
        segment_.shmaddr = nullptr;
    }
    if (image_ != nullptr) {
        // The data is the segment, already detached; XDestroyImage must not free it.
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }
    imageWidth_ = imageHeight_ = 0;
}

bool X11ScreenCapture::CaptureInto(uint8_t* rgb) {
    Display* display = display_.get();
    int areaWidth = 0, areaHeight = 0;
    if (!X11AreaSize(display, isWindow_ ? drawable_ : 0, &areaWidth, &areaHeight)) {
        return false;
    }
    const int width = std::min(areaWidth, int(width_));
    const int height = std::min(areaHeight, int(height_));
    if (width <= 0 || height <= 0) {
        return false;
    }
    if (width < int(width_) || height < int(height_)) {
        std::memset(rgb, 0, size_t(width_) * height_ * 3);
    }
    if (useSharedMemory_ && !PrepareImage(width, height)) {
        useSharedMemory_ = false;
    }
    if (useSharedMemory_) {
        const Bool captured = XShmGetImage(display, drawable_, image_, 0, 0, AllPlanes);
        if (!captured || !TakeX11Error(display).empty()) {
            return false;
        }
        PackedToRgb(reinterpret_cast<const uint8_t*>(image_->data), image_->bytes_per_line, width,
                    height, layout_, rgb, int(width_));
        return true;
    }
    XImage* image =
        XGetImage(display, drawable_, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    const bool captured = image != nullptr && TakeX11Error(display).empty();
    if (captured) {
        PackedToRgb(reinterpret_cast<const uint8_t*>(image->data), image->bytes_per_line, width,
                    height, layout_, rgb, int(width_));
    }
    if (image != nullptr) {
        XDestroyImage(image);
    }
    return captured;
}

bool X11ScreenCapture::Fill(uint64_t, uint8_t* rgb, std::string*) {
    if (CaptureInto(rgb)) {
        if (unavailableLogged_) {
            LOG_INFO(logger, "Window %#lx can be captured again.", drawable_);
            unavailableLogged_ = false;
        }
        return true;
    }
    if (!unavailableLogged_) {
        LOG_WARN(logger,
                 "Window %#lx cannot be captured (unmapped or gone); the picture stays as it "
                 "was.",
                 drawable_);
        unavailableLogged_ = true;
    }
    return true;
}

}  // namespace

std::unique_ptr<FrameSource> OpenX11ScreenCapture(const std::string& display, unsigned long window,
                                                  uint32_t width, uint32_t height,
                                                  std::string* error) {
    return X11ScreenCapture::Open(display, window, width, height, error);
}

bool X11CaptureAreaSize(const std::string& display, unsigned long window, int* width, int* height,
                        std::string* error) {
    const X11DisplayPointer connection = OpenX11Display(display, error);
    if (!connection) {
        return false;
    }
    if (!X11AreaSize(connection.get(), window, width, height)) {
        *error = "no window " + std::to_string(window) + " on the X display '" +
                 X11DisplayName(display) + "'";
        return false;
    }
    return true;
}

}  // namespace qorvan::host
