// Os comandos da chamada que toca: tocando, atender e recusar. Os corpos ficam em sip/; aqui só
// os argumentos e os compartimentos que cada um trava.
#include "app/areas_comandos.hpp"

#include "app/argumento_dispositivos.hpp"
#include "app/estado_app.hpp"
#include "sip/entrante/comandos.hpp"

#include <asio/this_coro.hpp>

#include <array>

namespace brivo::app {
namespace {

using nucleo::falha;

sip::SlotsEntrante slots_entrante(EstadoApp& e) {
    return {e.sessao_sip, e.discagem, e.chamada_atual, e.chamada_tocando, e.sessao_painel, e.id_registro_chamada, e.contato_atual};
}

asio::awaitable<Resposta> tui_tocando(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto dono = *estado;
    co_return co_await sip::tui_tocando(slots_entrante(*dono));
}

asio::awaitable<Resposta> tui_recusar(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto dono = *estado;
    co_await sip::tui_recusar(slots_entrante(*dono));
    co_return nlohmann::ordered_json();
}

asio::awaitable<Resposta> tui_atender(Chamada& chamada) {
    auto dispositivos = desserializar_dispositivos(chamada);
    if (!dispositivos) co_return falha(std::move(dispositivos.erro()));
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto dono = *estado;
    // As tarefas da chamada atendida (mídia, diálogo) rodam no strand deste comando: lançadas
    // daqui, começam na hora, com os objetos que recebem ainda vivos.
    auto ex = co_await asio::this_coro::executor;
    sip::MeiosAtender meios{ex, chamada.servicos().audio};
    co_return co_await sip::tui_atender(slots_entrante(*dono), std::move(meios), dispositivos->value_or(midia::Dispositivos{}));
}

constexpr std::array<DefinicaoComando, 3> definicoes_entrante{{
    {"tui_tocando", tui_tocando},
    {"tui_atender", tui_atender},
    {"tui_recusar", tui_recusar},
}};

}  // namespace

std::span<const DefinicaoComando> comandos_entrante() { return definicoes_entrante; }

}  // namespace brivo::app
