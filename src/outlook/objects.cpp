/*
 * Creates the Outlook application and the helper objects by class name through an ObjectFactory,
 * and builds the error that lists refused saves. RegisterHelperClasses has to run on a factory
 * before it can create these helpers; the application class is not among those it registers.
 */
#include "ferrymark/outlook/objects.h"

namespace ferrymark::outlook {
namespace {

// Joins the descriptions with single spaces, without one at the start.
std::string Described(const std::vector<SavesRefused::Refusal>& refusals) {
  std::string text;
  for (const auto& refusal : refusals) text += (text.empty() ? "" : " ") + refusal.description;
  return text;
}

}  // namespace

// The base class is initialised first, so the descriptions are read before the list is moved into
// the member.
SavesRefused::SavesRefused(std::vector<Refusal> refusals)
    : Error(Described(refusals)), refusals_(std::move(refusals)) {}

void RegisterHelperClasses(ObjectFactory& factory) {
  // The registered function makes a new helper at every call and keeps no reference to it.
  factory.Register(std::string(kMapiHelperClass), [] { return std::make_shared<MapiHelper>(); });
  factory.Register(std::string(kTaskWrapperClass), [] { return std::make_shared<TaskWrapper>(); });
  factory.Register(std::string(kAppointmentWrapperClass),
                   [] { return std::make_shared<AppointmentWrapper>(); });
}

std::shared_ptr<Application> CreateApplication(const ObjectFactory& factory) {
  return factory.Create<Application>(kApplicationClass);
}

std::shared_ptr<MapiHelper> CreateMapiHelper(const ObjectFactory& factory) {
  return factory.Create<MapiHelper>(kMapiHelperClass);
}

std::shared_ptr<TaskWrapper> CreateTaskWrapper(const ObjectFactory& factory) {
  return factory.Create<TaskWrapper>(kTaskWrapperClass);
}

std::shared_ptr<AppointmentWrapper> CreateAppointmentWrapper(const ObjectFactory& factory) {
  return factory.Create<AppointmentWrapper>(kAppointmentWrapperClass);
}

}  // namespace ferrymark::outlook
