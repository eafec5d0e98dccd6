// The program's icon on its windows: the desktop's PNGs of 16 to 64 pixels
// (app/icons/hicolor, built into the program) as _NET_WM_ICON, from which task bars and
// window lists pick the size they show.
#include "platform/x11/x11_internal.h"

#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Window.H>

#include <cstddef>
#include <memory>
#include <vector>

namespace platform::x11 {

struct EmbeddedIcon {
    int size;
    const unsigned char* png;
    std::size_t length;
};
extern const EmbeddedIcon kEmbeddedIcons[];
extern const int kEmbeddedIconCount;

void SetProgramIcon(Fl_Window* window) {
    // Decoded once; FLTK copies the pixels into the property of each window it is given to.
    static const std::vector<std::unique_ptr<Fl_PNG_Image>> images = [] {
        std::vector<std::unique_ptr<Fl_PNG_Image>> decoded;
        for (int i = 0; i < kEmbeddedIconCount; ++i) {
            auto image = std::make_unique<Fl_PNG_Image>(nullptr, kEmbeddedIcons[i].png,
                                                        static_cast<int>(kEmbeddedIcons[i].length));
            if (image->w() > 0 && image->d() == 4) decoded.push_back(std::move(image));
        }
        return decoded;
    }();
    std::vector<const Fl_RGB_Image*> list;
    for (const auto& image : images)
        list.push_back(image.get());
    if (!list.empty()) window->icons(list.data(), static_cast<int>(list.size()));
}

}  // namespace platform::x11
