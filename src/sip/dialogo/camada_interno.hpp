#pragma once
// O que os arquivos da camada de diálogos dividem entre si (camada.cpp, camada_dialogo.cpp,
// camada_cliente.cpp, camada_servidor.cpp). Só eles incluem este arquivo.

#include "sip/dialogo/camada.hpp"
#include "sip/pilha/credenciais.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>
#include <string_view>
#include <type_traits>

namespace brivo::sip::dialogo::interno {

inline constexpr std::string_view alvo_log = "pilha_sip";
/// Os pedidos que chegam fora de qualquer diálogo (e os 481 a quem não tem diálogo) são atendidos
/// aqui, mas as suas linhas são as da recepção de chamadas do agente, com o texto e o alvo dela
/// ([entrante], o mesmo de sip/alvos_log.hpp), que o filtro padrão mostra em DEBUG.
inline constexpr std::string_view alvo_log_entrante = "app_tui_lib::sip::entrante";
/// Retentativas de um pedido desafiado: uma por desafio novo, e no máximo estas.
inline constexpr int max_retentativas = 3;

/// Roda `trabalho(emissor)` numa tarefa no strand e espera o valor que ele entregar. Desistir da
/// espera não para a tarefa. Retoma no executor de quem aguarda.
template <class T, class F>
asio::awaitable<T> na_pilha(const asio::any_io_executor& strand, F trabalho, T se_perdido) {
    auto par = nucleo::canal_unico<T>();
    auto tarefa = [t = std::move(trabalho), e = std::move(par.first)]() mutable -> asio::awaitable<void> {
        co_await t(std::move(e));
    };
    asio::co_spawn(strand, std::move(tarefa), asio::detached);
    auto v = co_await par.second.receber();
    if (!v) co_return se_perdido;
    co_return std::move(*v);
}

/// Roda `f()` (que não suspende) no strand e devolve o seu valor. Retoma no executor de quem
/// aguarda; uma vez começada, `f` vai até o fim mesmo que a espera seja cancelada.
template <class F>
asio::awaitable<std::invoke_result_t<F>> no_strand(const asio::any_io_executor& strand, F f) {
    using R = std::invoke_result_t<F>;
    // Nomeados fora do co_await: o g++ 12 destrói duas vezes certos temporários criados nele. O
    // optional porque o co_spawn pede um valor construível sem argumentos.
    auto tarefa = [f = std::move(f)]() mutable -> asio::awaitable<std::optional<R>> { co_return f(); };
    auto operacao = asio::co_spawn(strand, std::move(tarefa), asio::use_awaitable);
    auto valor = co_await std::move(operacao);
    co_return std::move(*valor);
}

inline void responder(const std::shared_ptr<TransacaoServidor>& tx, std::uint16_t status) {
    tx->responder(tx->montar_resposta(status));
}

/// Responde ao desafio de `r` (401/407) pondo em `req` uma autorização por realm desafiado;
/// false quando não há o que repetir (senha recusada, desafio sem resposta possível).
bool autenticar(pilha::CredenciaisPorRealm& c, const Mensagem& r, Mensagem& req);
/// §13.2.2.4: o ACK de um 2xx leva as mesmas credenciais do INVITE.
void copiar_credenciais(const Mensagem& de, Mensagem& para);
std::string texto_motivo(const Mensagem& r);

}  // namespace brivo::sip::dialogo::interno
