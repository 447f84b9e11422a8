#pragma once

#include "api/conta_sip.hpp"

#include <nlohmann/json.hpp>

#include <optional>

namespace brivo::api {

/// O objeto das oito chaves na ordem da conta (null para nenhuma), para compor respostas.
nlohmann::ordered_json conta_sip_json(const std::optional<ContaSip>& conta);

}  // namespace brivo::api
