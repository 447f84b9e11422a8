#pragma once
// O endpoint sobre o transporte falso, com esperas de resposta e de requisição de prazo dado, e
// as mensagens que os testes dele trocam.

#include "apoio/transporte_falso.hpp"
#include "sip_pilha_pares_sessao.hpp"

#include "nucleo/canal.hpp"
#include "sip/pilha/endpoint.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <fmt/format.h>

#include <optional>
#include <string>

namespace brivo::teste_pilha {

struct ComEndpointFalso : teste::EndpointFalso {
    using EndpointFalso::EndpointFalso;
    /// Espera a próxima resposta da transação, até `prazo`; vazio quando nada veio.
    std::optional<Mensagem> resposta(TransacaoCliente& tx, std::chrono::milliseconds prazo) {
        auto espera = [&]() -> asio::awaitable<std::optional<Mensagem>> {
            asio::steady_timer timer(co_await asio::this_coro::executor, prazo);
            auto r = co_await (tx.proxima_resposta() || timer.async_wait(asio::use_awaitable));
            if (r.index() == 1 || !std::get<0>(r).ok()) co_return std::nullopt;
            co_return std::move(std::get<0>(r)).valor();
        };
        return rodar(rt.executor(), espera(), 10s);
    }
    /// A próxima requisição nova, até `prazo`; vazio quando nada veio ou o endpoint fechou. A
    /// leitura roda numa tarefa que entrega a ponta por um canal, sem cópia que fique para trás
    /// numa thread do runtime: ao voltar, a única ponta é a do teste. Uma leitura que passou do
    /// prazo continua esperando e serve a próxima chamada.
    std::optional<std::shared_ptr<TransacaoServidor>> requisicao(std::chrono::milliseconds prazo) {
        if (!leitura_) {
            auto [emissor, receptor] = nucleo::canal_limitado<std::optional<std::shared_ptr<TransacaoServidor>>>(1);
            auto ler = [ep = ep, e = std::move(emissor)]() mutable -> asio::awaitable<void> {
                e.tentar_enviar(co_await ep->proxima_requisicao());
            };
            asio::co_spawn(rt.executor(), std::move(ler), asio::detached);
            leitura_.emplace(std::move(receptor));
        }
        auto lida = leitura_->receber_bloqueante(prazo);
        if (!lida) return std::nullopt;
        leitura_.reset();
        return std::move(*lida);
    }

private:
    std::optional<nucleo::ReceptorFila<std::optional<std::shared_ptr<TransacaoServidor>>>> leitura_;
};

inline Mensagem options_saindo() {
    auto m = Mensagem::nova_requisicao("OPTIONS", "sip:central.teste");
    m.adicionar("From", "<sip:7001@central.teste>;tag=a1");
    m.adicionar("To", "<sip:central.teste>");
    m.adicionar("Call-ID", "opt1@teste");
    m.adicionar("CSeq", "1 OPTIONS");
    return m;
}

/// Um 200 ao REGISTER `req` (bytes como saíram), com os cabeçalhos de transação copiados.
inline std::string ok_ao_registro(const std::string& req) {
    std::string r = "SIP/2.0 200 OK\r\n";
    for (std::size_t i = 0, fim; (fim = req.find("\r\n", i)) != std::string::npos && fim > i; i = fim + 2) {
        auto linha = req.substr(i, fim - i);
        for (const char* nome : {"Via:", "From:", "Call-ID:", "CSeq:"})
            if (linha.rfind(nome, 0) == 0) r += linha + "\r\n";
        if (linha.rfind("To:", 0) == 0) r += linha + ";tag=reg\r\n";
    }
    return r + "Content-Length: 0\r\n\r\n";
}

inline std::string branch_de(const std::string& bruto) {
    auto i = bruto.find("branch=");
    return bruto.substr(i, bruto.find_first_of(";\r", i) - i);
}

inline std::string pedido_do_par(const std::string& metodo, const std::string& branch, int cseq,
                          const std::string& tag_to = {}) {
    return fmt::format("{0} sip:7001@127.0.0.1:5070 SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.9:5060;branch={1}\r\n"
                       "From: <sip:central.teste>;tag=par\r\nTo: <sip:7001@central.teste>{2}\r\n"
                       "Call-ID: mescla@teste\r\nCSeq: {3} {0}\r\nMax-Forwards: 70\r\n"
                       "Content-Length: 0\r\n\r\n",
                       metodo, branch, tag_to.empty() ? "" : ";tag=" + tag_to, cseq);
}

}  // namespace brivo::teste_pilha
