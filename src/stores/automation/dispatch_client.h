#pragma once

#include <oaidl.h>
#include <objbase.h>

#include <array>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "com/com_ref.h"
#include "com/variant.h"
#include "ferrymark/platform/locale.h"
#include "stores/automation/busy_client.h"

// Calls by name on the client's dispatch interfaces.
namespace ferrymark::stores::automation {

// The client's interfaces we call. Member ids are learnt once per interface and name: the client
// gives every object of one interface the same ids.
enum class Interface {
  Application,
  Namespace,
  Folder,
  Items,
  TaskItem,
  AppointmentItem,
  UserProperties,
  UserProperty,
  RecurrencePattern,
  UserDefinedProperties,
};
inline constexpr std::size_t kInterfaceCount = 10;
std::string_view NameOf(Interface kind);

// The thread's COM apartment, for as long as any object of the client is held, with the message
// filter that waits out a busy client; the member ids learnt, which every object over one
// application shares; and the locale in which the pass reads date texts, since the client would
// read them in its user's own.
class Connection {
 public:
  // Enters a single-threaded apartment, as the client's callers do; fails with a description
  // when the thread is already in a multithreaded one. `locale` must outlive the connection.
  explicit Connection(const Locale& locale,
                      std::chrono::milliseconds busyPatience = kDefaultBusyPatience);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  DISPID MemberId(Interface kind, std::string_view name, IDispatch& dispatch);
  const Locale& DateLocale() const { return locale_; }
  std::chrono::milliseconds BusyPatience() const { return busyPatience_; }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  using MemberIds = std::unordered_map<std::string, DISPID, NameHash, std::equal_to<>>;

  // Declared first, so that the apartment is left after the filter is put back.
  struct Apartment {
    Apartment();
    ~Apartment();
    bool uninitialize = false;
  } apartment_;
  BusyClientFilter filter_;
  const Locale& locale_;
  std::chrono::milliseconds busyPatience_;
  std::array<MemberIds, kInterfaceCount> memberIds_;
};

// One object of the client behind one of its interfaces.
class Dispatch {
 public:
  Dispatch(std::shared_ptr<Connection> connection, Interface kind, com::ComRef<IDispatch> dispatch);

  // A property, or a method's result; arguments in the order the member declares them.
  com::ComVariant Get(std::string_view name,
                      std::initializer_list<com::ComVariant> arguments = {}) const;
  void Put(std::string_view name, const com::ComVariant& value) const;
  // A member by its id, for those every collection answers under a fixed one (_NewEnum).
  com::ComVariant GetById(DISPID id, std::string_view name) const;

  IDispatch* Raw() const { return dispatch_.Get(); }
  const std::shared_ptr<Connection>& GetConnection() const { return connection_; }
  Interface Kind() const { return kind_; }

 private:
  com::ComVariant Invoke(std::string_view name, WORD flags, VARIANT* arguments, UINT count,
                         bool put) const;
  com::ComVariant InvokeId(DISPID id, std::string_view name, WORD flags, VARIANT* arguments,
                           UINT count, bool put) const;

  std::shared_ptr<Connection> connection_;
  Interface kind_;
  com::ComRef<IDispatch> dispatch_;
};

}  // namespace ferrymark::stores::automation
