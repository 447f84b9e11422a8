#pragma once
// Entrada no painel por QR Code: gerar o código e acompanhar a aprovação feita no celular.

#include "api/aplicar_sessao.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace brivo::api {

/// Prefixo do texto desenhado no QR, lido pelo aplicativo do celular.
inline constexpr std::string_view prefixo_qr = "BOQR1:";

/// {"codigo","expira_em","conteudo"}. Conclui uma vez; nada é guardado.
asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> painel_qr_gerar(const ServicosPainel& servicos,
                                                                           std::string base_url);

/// {"status","conta"}; com a aprovação, aplica a sessão. Conclui uma vez.
asio::awaitable<nucleo::Resultado<nlohmann::ordered_json>> painel_qr_status(const ServicosPainel& servicos,
                                                                            SlotSessaoPainel& slot,
                                                                            std::string base_url, std::string codigo);

}  // namespace brivo::api
