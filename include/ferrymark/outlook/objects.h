#pragma once

#include <memory>
#include <string_view>

#include "ferrymark/outlook/object_model.h"
#include "ferrymark/outlook/wrappers.h"
#include "ferrymark/platform/object_factory.h"

namespace ferrymark::outlook {

// Class names under which the object factory creates the application and the helper classes.
inline constexpr std::string_view kApplicationClass = "Outlook.Application";
inline constexpr std::string_view kMapiHelperClass = "Ferrymark.MapiHelper";
inline constexpr std::string_view kTaskWrapperClass = "Ferrymark.TaskWrapper";
inline constexpr std::string_view kAppointmentWrapperClass = "Ferrymark.AppointmentWrapper";

// Registers MapiHelper, TaskWrapper and AppointmentWrapper. The application is registered by
// whoever provides the store.
void RegisterHelperClasses(ObjectFactory& factory);

std::shared_ptr<Application> CreateApplication(const ObjectFactory& factory);
std::shared_ptr<MapiHelper> CreateMapiHelper(const ObjectFactory& factory);
std::shared_ptr<TaskWrapper> CreateTaskWrapper(const ObjectFactory& factory);
std::shared_ptr<AppointmentWrapper> CreateAppointmentWrapper(const ObjectFactory& factory);

}  // namespace ferrymark::outlook
