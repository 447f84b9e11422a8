/*
 * Turns a JSON request into a dispatched command and writes its reply as one line. tratar_linha
 * parses the line, takes the id, lets ler_invocacao check the rest and calls atender_invocacao
 * with a resolver that writes through Saida. One mutex in Saida guards both the output and the
 * count of pending replies. The count must rise before dispatch and fall after the write, so a
 * wait that sees zero knows those replies were already written.
 */
#include "app/envelope.hpp"

#include "app/despachante.hpp"

#include <optional>
#include <string>

namespace brivo::app {

using nlohmann::ordered_json;
using nucleo::falha;

namespace {

/// O id da requisição, como veio (número ou texto); null quando falta ou é de outro tipo.
ordered_json id_da_requisicao(const nucleo::json::Valor& requisicao) {
    const auto* id = requisicao.membro("id");
    if (!id) return nullptr;
    switch (id->tipo()) {
        case nucleo::json::TipoValor::natural:
        case nucleo::json::TipoValor::inteiro:
        case nucleo::json::TipoValor::texto: return nucleo::json::para_json(*id);
        default: return nullptr;
    }
}

}  // namespace

nucleo::Resultado<Invocacao> ler_invocacao(nucleo::json::Valor requisicao) {
    if (!requisicao.objeto()) return falha(std::string("A requisição não é um objeto JSON."));
    std::optional<std::string> nome;
    nucleo::json::Valor args{nucleo::json::Valor::Objeto{}};
    // If a key repeats, the last text cmd and the last non-null args win. A null args is skipped
    // and leaves the empty object in place; an args such as [1] is kept here and refused after the
    // loop.
    for (auto& membro : *requisicao.objeto()) {
        if (membro.chave == "cmd" && membro.valor.texto()) nome = *membro.valor.texto();
        if (membro.chave == "args" && !membro.valor.nulo()) args = std::move(membro.valor);
    }
    if (!nome) return falha(std::string("Requisição sem \"cmd\" (texto)."));
    if (!args.objeto()) return falha(std::string("\"args\" deve ser um objeto."));
    return Invocacao{std::move(*nome), std::move(args)};
}

void atender_invocacao(Ambiente& ambiente, Invocacao&& invocacao, Resolvedor&& resolvedor) {
    std::string nome = invocacao.nome;
    // A failed lookup returns before anything is moved out, so the resolver can still answer here.
    if (!despachar_comando_ipc(ambiente, std::move(invocacao), std::move(resolvedor)))
        resolvedor.responder(falha(texto_comando_nao_encontrado(nome)));
}

void Saida::escrever(const ordered_json& id, Resposta resposta) {
    ordered_json linha;
    linha["id"] = id;
    if (resposta.ok()) linha["ok"] = std::move(resposta.valor());
    else linha["erro"] = std::move(resposta.erro());
    // The text and its newline are built outside the lock and written in one call under it, so
    // replies from several threads do not mix within a line.
    std::string texto = nucleo::json::escrever(linha);
    texto += '\n';
    std::lock_guard trava(m_);
    // Uma saída fechada (EPIPE, com SIGPIPE ignorado) não derruba o processo; a resposta
    // simplesmente não tem mais para onde ir.
    std::fwrite(texto.data(), 1, texto.size(), destino_);
    std::fflush(destino_);
}

void Saida::esperar_resposta() {
    std::lock_guard trava(m_);
    ++pendentes_;
}

void Saida::resposta_escrita() {
    std::lock_guard trava(m_);
    if (--pendentes_ == 0) sem_pendentes_.notify_all();
}

void Saida::aguardar_todas() {
    std::unique_lock trava(m_);
    sem_pendentes_.wait(trava, [&] { return pendentes_ == 0; });
}

bool Saida::aguardar_todas(std::chrono::milliseconds limite) {
    std::unique_lock trava(m_);
    return sem_pendentes_.wait_for(trava, limite, [&] { return pendentes_ == 0; });
}

void tratar_linha(Ambiente& ambiente, Saida& saida, std::string_view linha, bool longa) {
    if (longa) {
        saida.escrever(nullptr, falha(std::string("Linha longa demais.")));
        return;
    }
    auto lida = nucleo::json::ler(linha);
    if (!lida || !lida->objeto()) {
        saida.escrever(nullptr, falha(std::string("A linha não é um objeto JSON válido.")));
        return;
    }
    // Taken before ler_invocacao receives the value by move, so its error can still carry the id.
    ordered_json id = id_da_requisicao(*lida);
    if (id.is_null()) {
        saida.escrever(nullptr, falha(std::string("Requisição sem \"id\" (número ou texto).")));
        return;
    }
    auto invocacao = ler_invocacao(std::move(*lida));
    if (!invocacao) {
        saida.escrever(id, falha(std::move(invocacao.erro())));
        return;
    }
    saida.esperar_resposta();
    // An asynchronous command may finish after this function returns: the id is copied, but saida
    // is held by reference and must outlive each pending reply.
    Resolvedor resolvedor([&saida, id](Resposta resposta) {
        saida.escrever(id, std::move(resposta));
        saida.resposta_escrita();
    });
    atender_invocacao(ambiente, std::move(*invocacao), std::move(resolvedor));
}

}  // namespace brivo::app
