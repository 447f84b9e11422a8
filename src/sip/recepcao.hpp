#pragma once
// A recepção das chamadas novas numa sessão SIP, no andar comum das salas do agente: a sessão
// (registro/) a põe para rodar e guarda a fila, e os comandos da chamada que toca (entrante/) a
// leem. A tarefa lê a porta da camada de diálogos (que roteia ela mesma os pedidos de dentro de
// um diálogo e responde os avulsos) e, a cada INVITE novo, cria o diálogo servidor, dá 180
// Ringing e põe a chamada na fila de chamadas entrantes, de onde tui_tocando a tira.

#include "nucleo/canal.hpp"
#include "nucleo/cancelamento.hpp"
#include "sip/dialogo/camada.hpp"
#include "sip/pilha/endpoint.hpp"
#include "sip/pilha/uri.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brivo::sip {

/// Uma chamada do par que toca, do INVITE até o usuário atender ou recusar. Movida inteira da
/// fila de chamadas entrantes para quem a consome.
struct ChamadaTocando {
    /// O usuário da URI do From, ou "desconhecido".
    std::string origem;
    /// O SDP oferecido no INVITE, como texto (UTF-8 inválido trocado por U+FFFD); vazio sem corpo.
    std::string oferta;
    /// O nome de exibição, ausente quando não acrescenta nada à origem.
    std::optional<std::string> nome;
    std::shared_ptr<dialogo::DialogoServidor> dialogo;
    /// As mudanças do diálogo (precoce, confirmado, encerrado) e os pedidos do par nele.
    nucleo::ReceptorFila<dialogo::EventoDialogo> estados_dialogo;
    /// Tocou o tempo máximo sem resposta final e recebeu 480: gravado (release) antes da recusa,
    /// lido (acquire) por quem acha o diálogo encerrado, para registrar a chamada não atendida.
    std::shared_ptr<std::atomic<bool>> expirou = std::make_shared<std::atomic<bool>>(false);
};

/// Quantas chamadas podem esperar na fila além da que toca; as seguintes recebem 486.
inline constexpr std::size_t max_chamadas_na_fila = 4;

using FilaEntrantes = nucleo::ReceptorFila<ChamadaTocando>;

/// Uma espera de relógio: conclui quando a duração passou; cancelável. Os testes põem no lugar
/// um relógio que eles mesmos avançam.
using EsperarDuracao = std::function<asio::awaitable<void>(std::chrono::steady_clock::duration)>;

struct EntradasRecepcao {
    /// Filho do token da sessão.
    nucleo::TokenCancelamento cancelamento;
    std::shared_ptr<dialogo::CamadaDialogos> dialogos;
    /// O Contact dos diálogos servidor (o mesmo do registro).
    std::optional<pilha::UriSip> contato;
    nucleo::EmissorLimitado<ChamadaTocando> fila;
    /// Quanto uma chamada pode tocar sem resposta final (`TemposSip::toque_maximo`).
    std::chrono::steady_clock::duration toque_maximo = std::chrono::seconds(180);
    /// Como esperar esse prazo; vazio, o relógio monotônico.
    EsperarDuracao esperar = {};
};

/// A fila de chamadas entrantes: a ponta de envio vai para receber_requisicoes, a de leitura
/// fica na sessão.
std::pair<nucleo::EmissorLimitado<ChamadaTocando>, FilaEntrantes> criar_fila_entrantes();

/// Roda até o token ser cancelado, o endpoint fechar ou a fila ser fechada (quem a lia sumiu:
/// o INVITE da vez recebe 480). Um INVITE por vez, na ordem de chegada. Cada chamada posta na
/// fila ganha uma tarefa que lhe dá 480 se ela ainda não teve resposta final quando
/// `toque_maximo` passar (marcando `expirou`); a tarefa acaba com o token.
asio::awaitable<void> receber_requisicoes(EntradasRecepcao entradas);

}  // namespace brivo::sip
