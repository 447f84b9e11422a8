// Os comandos da chamada: discar, estado da chamada, desligar, DTMF, mudo, espera e
// transferência. Os corpos ficam em sip/; aqui só os argumentos e os compartimentos do estado que
// cada um trava.
#include "app/areas_comandos.hpp"

#include "app/argumento_dispositivos.hpp"
#include "app/estado_app.hpp"
#include "sip/chamada/comandos.hpp"

#include <array>

namespace brivo::app {
namespace {

using nucleo::falha;

// Turns each page request about a call into one sip coroutine, reading the arguments before the
// managed state, so a malformed request is answered before any call state is touched. Dialing,
// status, hang-up and transfer work on the group of six state members built by slots_chamada,
// whereas DTMF, mute and hold receive the current call alone. Each body keeps its own shared_ptr
// to the state, which holds it alive while the coroutine is suspended.
sip::SlotsChamada slots_chamada(EstadoApp& e) {
    return {e.discagem, e.chamada_atual, e.motivo_encerramento, e.sessao_painel, e.id_registro_chamada,
            e.contato_atual};
}

// The number is read before the devices, so a request with both wrong reports the number.
asio::awaitable<Resposta> tui_discar(Chamada& chamada) {
    auto numero = chamada.argumento<std::string>("numero");
    if (!numero) co_return falha(std::move(numero.erro()));
    auto dispositivos = desserializar_dispositivos(chamada);
    if (!dispositivos) co_return falha(std::move(dispositivos.erro()));
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto dono = *estado;
    // A request that brings no devices falls back to a default-constructed Dispositivos, so
    // sip::discar receives a value in either case.
    auto r = co_await sip::discar(dono->sessao_sip, slots_chamada(*dono), chamada.servicos().audio, std::move(*numero),
                                  dispositivos->value_or(midia::Dispositivos{}));
    if (!r) co_return falha(std::move(r.erro()));
    co_return nlohmann::ordered_json(midia::serializar_estado_chamada(*r));
}

// A missing state is the one failure answered here: sip gives back the call state itself, not a
// Resultado, so it is serialized without a test.
asio::awaitable<Resposta> tui_estado_chamada(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto dono = *estado;
    auto r = co_await sip::tui_estado_chamada(slots_chamada(*dono));
    co_return nlohmann::ordered_json(midia::serializar_estado_chamada(r));
}

asio::awaitable<Resposta> tui_desligar(Chamada& chamada) {
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto dono = *estado;
    auto r = co_await sip::tui_desligar(slots_chamada(*dono));
    if (!r) co_return falha(std::move(r.erro()));
    // A default-constructed ordered_json is null, so this success looks the same to the page as
    // returning nullptr.
    co_return nlohmann::ordered_json();
}

asio::awaitable<Resposta> tui_dtmf(Chamada& chamada) {
    // The digit travels as a whole string; neither its length nor its characters are checked at
    // this level.
    auto digito = chamada.argumento<std::string>("digito");
    if (!digito) co_return falha(std::move(digito.erro()));
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto dono = *estado;
    auto r = co_await sip::tui_dtmf(dono->chamada_atual, std::move(*digito));
    if (!r) co_return falha(std::move(r.erro()));
    co_return nlohmann::ordered_json();
}

asio::awaitable<Resposta> tui_mudo(Chamada& chamada) {
    auto mudo = chamada.argumento<bool>("mudo");
    if (!mudo) co_return falha(std::move(mudo.erro()));
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto dono = *estado;
    // The answer is the value sip::tui_mudo returns, not an echo of the requested one, so the two
    // should not be assumed equal.
    co_return nlohmann::ordered_json(co_await sip::tui_mudo(dono->chamada_atual, *mudo));
}

// Like dialing, a transfer needs the SIP session besides the call slots; the other bodies here do
// without it.
asio::awaitable<Resposta> tui_transferir(Chamada& chamada) {
    auto destino = chamada.argumento<std::string>("destino");
    if (!destino) co_return falha(std::move(destino.erro()));
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto dono = *estado;
    auto r = co_await sip::tui_transferir(dono->sessao_sip, slots_chamada(*dono), std::move(*destino));
    if (!r) co_return falha(std::move(r.erro()));
    co_return nlohmann::ordered_json();
}

asio::awaitable<Resposta> tui_espera(Chamada& chamada) {
    // The key must match the page's spelling, emEspera, and being a plain bool it is required:
    // leaving it out is an argument error, not a request to resume.
    auto em_espera = chamada.argumento<bool>("emEspera");
    if (!em_espera) co_return falha(std::move(em_espera.erro()));
    auto estado = chamada.estado();
    if (!estado) co_return falha(std::move(estado.erro()));
    auto dono = *estado;
    auto r = co_await sip::tui_espera(dono->chamada_atual, *em_espera);
    if (!r) co_return falha(std::move(r.erro()));
    co_return nlohmann::ordered_json(*r);
}

// The size must follow the number of rows: one row too many does not compile, but one too few
// leaves a last entry with an empty name and a null body pointer.
constexpr std::array<DefinicaoComando, 7> definicoes_chamada{{
    {"tui_discar", tui_discar},
    {"tui_estado_chamada", tui_estado_chamada},
    {"tui_desligar", tui_desligar},
    {"tui_dtmf", tui_dtmf},
    {"tui_mudo", tui_mudo},
    {"tui_espera", tui_espera},
    {"tui_transferir", tui_transferir},
}};

}  // namespace

std::span<const DefinicaoComando> comandos_chamada() { return definicoes_chamada; }

}  // namespace brivo::app
