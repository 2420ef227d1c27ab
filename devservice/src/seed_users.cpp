#include "accounts.h"
#include "password.h"
#include "seed.h"

namespace kelv::devservice {

std::vector<SeededUser> seed_users(Service& svc) {
  std::vector<SeededUser> out;
  for (const SeedUser& u : svc.opts.seed_users) {
    const std::string hash = hash_password(u.password);
    Tx tx(svc.db);
    const std::string org = default_org(tx);
    const std::string id = upsert_user(tx, org, u.email, hash, u.role, svc.clock.now_ms());
    tx.commit();
    out.push_back({id, normalize_email(u.email), u.password, u.role});
  }
  return out;
}

}  // namespace kelv::devservice
