/*
 * All jobs share one serial queue, made on first use, so they run in call order; each completion
 * goes to the main queue after its work.
 */
#include "browser/file_work.h"

#include "platform/dispatch/dispatch.h"

namespace browser {

void runFileWork(std::function<void()> work, std::function<void()> completion) {
    static platform::dispatch::SerialQueue queue("com.Pellamo.browser.file-work");
    queue.async([work = std::move(work), completion = std::move(completion)]() mutable {
        work();
        platform::dispatch::mainAsync(std::move(completion));
    });
}

}  // namespace browser
