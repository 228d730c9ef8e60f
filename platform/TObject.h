#pragma once
// The root of every component, and the plain event type whose handler receives the component that raised it.
#include <functional>

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;   // a component is one thing on screen, never copied
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
