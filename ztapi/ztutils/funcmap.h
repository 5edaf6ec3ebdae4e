// A function map: the member function that handles a key, chosen by the
// object itself (getHandler), and the error for a key that has none.
#pragma once

#include <functional>
#include <string>

#include "jerror.h"
#include "ztstring.h"

namespace zt_utils {

// No handler for a key. The message reads: couldn't find "<key>" function
class JFuncMapError : public JError {
public:
    JFuncMapError(const std::string& key, const char* file, int line);
    using JError::getMessage;
    void getMessage(char* buffer, unsigned size) override;
    const std::string& getKey() const { return m_sKey; }

private:
    std::string m_sKey;
};

// Key, argument and result types of the handlers; a handler is a member
// function of the derived object bound to it (see handlerOf).
template <class Key, class Arg, class Result>
class unary_funcmap {
public:
    using handler = std::function<Result(Arg)>;

    virtual ~unary_funcmap() = default;
    // True with out set when the key has a handler.
    virtual bool getHandler(Key key, handler& out) = 0;

    // Calls the key's handler and drops its answer; throws JFuncMapError
    // (with the key in decimal) when there is none.
    void dispatch(Key key, Arg arg) {
        handler h;
        if (!getHandler(key, h) || !h) throw new JFuncMapError(toString(key), __FILE__, __LINE__);
        h(arg);
    }

protected:
    // A member function of the derived object as a handler.
    template <class Derived>
    static handler handlerOf(Derived* object, Result (Derived::*function)(Arg)) {
        return [object, function](Arg arg) { return (object->*function)(arg); };
    }
};

}  // namespace zt_utils
