// Projects of the member's organisation with their tasks; adding a task and moving it.
#include <map>

#include "accounts.h"
#include "http_frame.h"
#include "json_input.h"
#include "routes.h"
#include "timetext.h"

namespace kelv::devservice {
namespace {

using nlohmann::json;

bool valid_status(const std::string& s) {
  return s == "todo" || s == "in_progress" || s == "done";
}

json task_json(const Query& q, int first_col) {
  return {{"id", q.text(first_col)},
          {"title", q.text(first_col + 1)},
          {"status", q.text(first_col + 2)},
          {"priority", q.text(first_col + 3)}};
}

void list_projects(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  json out = json::array();
  std::map<std::string, size_t> index;
  {
    auto q = tx.q(
        "SELECT id, name, client_tag, archived_at FROM projects WHERE org_id = ? "
        "ORDER BY position, rowid");
    q.bind(1, c.org_id);
    while (q.step()) {
      json p = {{"id", q.text(0)},
                {"name", q.text(1)},
                {"clientTag", q.is_null(2) ? json(nullptr) : json(q.text(2))},
                {"archivedAt", q.is_null(3) ? json(nullptr) : json(format_time_ms(q.i64(3)))},
                {"tasks", json::array()}};
      index[q.text(0)] = out.size();
      out.push_back(std::move(p));
    }
  }
  auto q = tx.q(
      "SELECT t.project_id, t.id, t.title, t.status, t.priority FROM tasks t "
      "JOIN projects p ON p.id = t.project_id WHERE p.org_id = ? ORDER BY t.created_at, t.rowid");
  q.bind(1, c.org_id);
  while (q.step()) out[index.at(q.text(0))]["tasks"].push_back(task_json(q, 1));
  send_json(res, 200, out);
}

void add_task(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const std::string project_id = req.matches[1];
  const auto body = body_object(req);
  const std::string title = req_text(body, "title", 200);
  const std::string priority = opt_string(body, "priority", 40).value_or("medium");
  {
    auto q = tx.q("SELECT archived_at FROM projects WHERE id = ? AND org_id = ?");
    q.bind(1, project_id).bind(2, c.org_id);
    if (!q.step()) not_found("Project");
    if (!q.is_null(0)) fail(409, "archived", "This project is archived.");
  }
  const std::string id = create_task(tx, project_id, title, "todo", priority, svc.clock.now_ms());
  tx.commit();
  send_json(res, 201,
            {{"id", id},
             {"title", title},
             {"status", "todo"},
             {"priority", priority},
             {"projectId", project_id}});
}

void update_task(Service& svc, const httplib::Request& req, httplib::Response& res) {
  Tx tx(svc.db);
  const Caller c = authenticate(svc, tx, req);
  const std::string task_id = req.matches[1];
  const auto body = body_object(req);
  const auto status = opt_string(body, "status", 40);
  const auto title =
      body.contains("title") ? std::optional(req_text(body, "title", 200)) : std::nullopt;
  if (!status && !title) fail(400, "invalid_field", "Field \"status\" is required.");
  if (status && !valid_status(*status)) {
    fail(400, "invalid_field", "Field \"status\" must be todo, in_progress or done.");
  }
  {
    auto q = tx.q(
        "SELECT 1 FROM tasks t JOIN projects p ON p.id = t.project_id "
        "WHERE t.id = ? AND p.org_id = ?");
    q.bind(1, task_id).bind(2, c.org_id);
    if (!q.step()) not_found("Task");
  }
  tx.q("UPDATE tasks SET status = COALESCE(?, status), title = COALESCE(?, title) WHERE id = ?")
      .bind(1, status)
      .bind(2, title)
      .bind(3, task_id)
      .run();
  json out;
  {
    auto q = tx.q("SELECT id, title, status, priority, project_id FROM tasks WHERE id = ?");
    q.bind(1, task_id);
    q.step();
    out = task_json(q, 0);
    out["projectId"] = q.text(4);
  }
  tx.commit();
  send_json(res, 200, out);
}

}  // namespace

void register_project_routes(Router& r) {
  Service& svc = r.service();
  r.get("/projects", [&svc](auto& req, auto& res) { list_projects(svc, req, res); });
  r.post(R"(/projects/([^/]+)/tasks)", [&svc](auto& req, auto& res) { add_task(svc, req, res); });
  r.patch(R"(/tasks/([^/]+))", [&svc](auto& req, auto& res) { update_task(svc, req, res); });
}

}  // namespace kelv::devservice
