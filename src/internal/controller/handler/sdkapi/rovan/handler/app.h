// The apps of the application API: the API's token, and creating, renaming,
// enabling, disabling, listing and deleting apps. An app is one company row
// and one account row sharing the app's name, keys and site id; its id
// ("appId") is the company row's id.
#pragma once

#include "platform/http/context.h"

namespace kelmoadmin::controller::handler::sdkapi::rovan::handler {

// "/app/get_token": the SDK token for "accessKey" and "secretKey".
void GetToken(platform::http::Context& c);
// "/app/create": a new app named "appName", enabled, with fresh keys.
void CreateApp(platform::http::Context& c);
// "/app/update": the app "appId" (always from the query) renamed to "appName".
void UpdateApp(platform::http::Context& c);
// "/app/start", "/app/stop": the accounts of the apps of "appIds" enabled or disabled.
void StartApps(platform::http::Context& c);
void StopApps(platform::http::Context& c);
// "/app/get": every app, or the one of "appId", with its keys.
void GetApps(platform::http::Context& c);
// "/app/delete": the apps of "appIds" stopped, their tokens removed from
// Redis, then their company and account rows deleted in one transaction.
void DeleteApp(platform::http::Context& c);

}  // namespace kelmoadmin::controller::handler::sdkapi::rovan::handler
