#pragma once
// The error kinds that program code throws. Each derives from Exception alone, so catching one kind never
// catches another.
#include <QString>

class Exception {
public:
    explicit Exception(QString Message) : FMessage(std::move(Message)) {}
    virtual ~Exception() = default;
    const QString& Message() const { return FMessage; }

private:
    QString FMessage;
};

class EFOpenError : public Exception {       // a file that cannot be opened for reading
public:
    using Exception::Exception;
};
class EReadError : public Exception {        // a file that was opened but could not be read
public:
    using Exception::Exception;
};
class EInvalidOperation : public Exception { // an operation a component refuses, such as a text over its capacity
public:
    using Exception::Exception;
};
class EFCreateError : public Exception {     // a file that cannot be created or replaced
public:
    using Exception::Exception;
};
class EAbort : public Exception {            // work the user stopped (Cancel): the command ends, nothing is reported
public:
    using Exception::Exception;
};
class EWriteError : public Exception {       // a file that was created but could not be written whole
public:
    using Exception::Exception;
};
