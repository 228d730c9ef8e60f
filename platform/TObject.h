#pragma once
// The root of every component, and the plain event type whose handler receives the component that raised it.
#include <functional>

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
