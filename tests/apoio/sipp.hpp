#pragma once
// sipp como servidor de cenário (UAS) em 127.0.0.1, numa porta livre, para respostas exatas
// que o kamailio não dá (formas de Expires, 202, 423, received=...). Sem TLS no sipp do Debian.

#include "apoio/kamailio_processo.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace brivo::teste {

class Sipp {
public:
    /// `cenario` é o XML inteiro; `tcp` troca o transporte de u1 para t1. Com `destino`
    /// ("127.0.0.1:porta") o sipp é quem começa (UAC) e manda para lá.
    /// `porta` fixa a porta local do sipp (0: uma livre qualquer). `chamadas`: quantos Call-ID
    /// o cenário atende antes de o sipp terminar (cada um roda o cenário desde o começo).
    explicit Sipp(const std::string& cenario, bool tcp = false,
                  std::chrono::seconds vida = std::chrono::seconds(30), std::string destino = {},
                  std::uint16_t porta = 0, unsigned chamadas = 1);
    ~Sipp();
    Sipp(const Sipp&) = delete;
    Sipp& operator=(const Sipp&) = delete;

    std::uint16_t porta() const { return porta_; }
    /// Espera o cenário acabar; 0 quando ele passou inteiro, -1 se não acabou no prazo.
    int esperar(std::chrono::milliseconds prazo);
    /// As mensagens que o sipp viu e mandou (-trace_msg).
    std::string mensagens() const;
    std::string log() const;

private:
    std::filesystem::path dir_;
    std::uint16_t porta_ = 0;
    ProcessoFilho processo_;
};

/// Um cenário UAS que responde a um REGISTER com o status, os cabeçalhos de
/// `cabecalhos_extras` (cada um terminado em "\n"; Via, From, To, Call-ID e CSeq o cenário
/// copia) e `sufixo_via` acrescentado ao Via copiado (";received=192.0.2.7"), e termina.
std::string cenario_resposta_register(int status, const std::string& razao,
                                      const std::string& cabecalhos_extras,
                                      const std::string& sufixo_via = "");

}  // namespace brivo::teste
