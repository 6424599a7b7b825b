/*
 * Settles on one backend at the first call and keeps it, so a handle goes back to the backend that
 * opened it.
 */
#include "link/first_listing_backend.h"

namespace pliv {

FirstListingBackend::FirstListingBackend(std::unique_ptr<FtBackend> preferred, std::unique_ptr<FtBackend> fallback)
    : preferred_(std::move(preferred)), fallback_(std::move(fallback))
{
}

FtBackend &FirstListingBackend::chosen()
{
    std::call_once(once_, [this] {
        uint32_t count = 0;
        // A null preferred backend, a failed listing or a zero count selects the fallback.
        chosen_ = preferred_ && preferred_->listDeviceCount(count) == ft::Ok && count > 0 ? preferred_.get()
                                                                                         : fallback_.get();
    });
    return *chosen_;
}

} // namespace pliv
