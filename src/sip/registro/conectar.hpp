#pragma once
// conectar_ramal: uma conta vira uma sessão. Transporte fixo: uma partida. Automático: TCP,
// UDP e TLS um depois do outro, até a central responder ao REGISTER, e a memória do processo
// do transporte que funcionou.

#include "sip/registro/sessao.hpp"

#include <array>
#include <optional>

namespace brivo::sip {

struct TransporteLembrado {
    EnderecoCentral central;  // resolvida com a conta em udp (porta 0 vale 5060)
    api::TransporteSip transporte = api::TransporteSip::udp;
    Instante quando;
};

/// A memória do processo; vazia na partida, nunca limpa (só trocada).
nucleo::TravaAssincrona<std::optional<TransporteLembrado>>& transporte_lembrado();

/// O transporte lembrado que ainda vale: da mesma central (família, IP e porta) e com menos
/// de `tempos.memoria_transporte` segundos inteiros.
std::optional<api::TransporteSip> lembrado_valido(const std::optional<TransporteLembrado>& lembrado,
                                                  const EnderecoCentral& central, Instante agora,
                                                  const TemposSip& tempos);
/// TCP, UDP, TLS, com `primeiro` na frente e os outros dois na ordem.
std::array<api::TransporteSip, 3> ordem_automatica(std::optional<api::TransporteSip> primeiro);
/// O melhor transporte que abriu até aqui: TCP antes de UDP antes de TLS.
api::TransporteSip melhor_aberto(std::optional<api::TransporteSip> atual, api::TransporteSip aberto);

/// Conclui uma vez com a sessão (registro já rodando) ou a falha da última partida; retoma no
/// executor de quem chama. Cada sessão abandonada é cancelada e destruída antes da próxima.
asio::awaitable<nucleo::Resultado<std::shared_ptr<SessaoSip>, pilha::ErroSip>> conectar_ramal(
    api::ContaSip conta, const ServicosSip& servicos);

}  // namespace brivo::sip
